#include "shell/report_self_test.h"

#include <memory>
#include <thread>

#include "accounts/auth.h"
#include "judgement/detect.h"
#include "judgement/policy.h"
#include "os/clock.h"
#include "reporting/records.h"
#include "reporting/reporter.h"
#include "reporting/spool.h"
#include "runtime/reporter_thread.h"
#include "runtime/system_ports.h"
#include "shell/self_test.h"
#include "storage/config.h"
#include "text/unicode.h"
#include "storage/session.h"

namespace velmir::shell {

int run_report_self_test(const os::Env& env, os::Console& console, std::chrono::milliseconds wait) {
  const auto config = storage::load_config(env);
  if (config.api_base.empty()) {
    console.err("no api base configured \u2014 run `velmir-agent --sign-in` with VELMIR_API_BASE set\n");
    return 1;
  }
  std::string warnings;
  auto session = storage::load_session(env, warnings);
  if (!warnings.empty()) console.err(warnings);
  if (!session) {
    console.err("no stored session \u2014 run `velmir-agent --sign-in` first\n");
    return 1;
  }
  const std::string email = session->email;
  // Shared with the reporter thread, which may outlive this function.
  std::shared_ptr<accounts::AuthState> auth = std::make_shared<accounts::AuthState>(
      config.supabase_url, config.supabase_anon_key, std::move(session), runtime::system_auth_ports(env));

  const std::string prompt(kReportSelfTestPrompt);
  console.out("velmir-agent \u00b7 report self-test\n");
  console.out("  api:      " + storage::printable_address(config.api_base) + "\n");
  console.out("  prompt:   " + prompt + "\n");
  console.out("  detected: " + format_name_list(judgement::categories(prompt)) + "\n");
  console.out("  hash:     " + reporting::prompt_hash(prompt) + "\n");
  console.out("\nsending\u2026\n");
  console.out("  as:       " + text::escape_controls(email) + "\n");

  runtime::ReporterConfig reporter;
  reporter.api_base = config.api_base;
  // No account watch here: this one-shot reporter must not reset the running agent's
  // count of unreported sends, and its one report is made under the session just read.
  reporter.access_token = [auth] { return accounts::current_access_token(*auth); };
  reporter.data_dir = storage::data_dir(env);
  const std::string reporter_dir = reporter.data_dir;
  reporter.env = &env;
  // The reporter thread may outlive this function, and with it the policy it fetches.
  static judgement::PolicyStore policy;
  reporter.policy = &policy;
  {
    const auto started = runtime::start_reporter(std::move(reporter));
    if (!started) {
      console.err(started.error() + "\n");
      return 1;
    }
    const auto& handle = *started;
    reporting::ReportJob job;
    job.text = prompt;
    job.destination = "ChatGPT";
    job.capture = reporting::CaptureKind::BlockedBeforeSend;
    job.occurred_at = os::unix_seconds_now();
    job.paste = false;
    reporting::enqueue_report(handle, std::move(job));
    std::this_thread::sleep_for(wait);
    // A slow backend may still hold the report: it goes to the spool rather than ending with
    // this process, and the agent's next flush delivers it.
    const auto spooled = reporting::spool_queued(handle, reporting::spool_path(reporter_dir), console, [] { return true; });
    if (spooled > 0) {
      console.out("  spooled:  " + std::to_string(spooled) + " report(s) not delivered within " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                  " s; the agent delivers them at its next flush\n");
    }
    console.out("done.\n");
  }
  return 0;
}

}  // namespace velmir::shell
