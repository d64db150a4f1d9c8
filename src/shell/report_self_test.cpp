/*
 * Runs the deployment check: loads the configuration and stored session, prints what the detectors
 * make of the synthetic prompt, then hands one job marked as a self-test straight to
 * reporting::deliver_report. The Backend it builds asks the live AuthState for its tokens. A
 * missing API base, missing session, missing HTTP client or failed delivery each end with status 1
 * on standard error; only a delivery the backend answered returns 0.
 */
#include "shell/report_self_test.h"

#include <memory>

#include "accounts/auth.h"
#include "judgement/detect.h"
#include "os/clock.h"
#include "os/http.h"
#include "reporting/backend.h"
#include "reporting/records.h"
#include "reporting/reporter.h"
#include "runtime/reporter_thread.h"
#include "runtime/system_ports.h"
#include "shell/self_test.h"
#include "storage/config.h"
#include "storage/session.h"
#include "text/unicode.h"

namespace velmir::shell {

int run_report_self_test(const os::Env& env, os::Console& console) {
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
  // Read before the next line moves the session into AuthState, after which `session` no longer
  // holds it.
  const std::string email = session->email;
  const std::string account = storage::account_of(*session);
  accounts::AuthState auth(config.supabase_url, config.supabase_anon_key, std::move(session),
                           runtime::system_auth_ports(env));

  const std::string prompt(kReportSelfTestPrompt);
  console.out("velmir-agent \u00b7 report self-test\n");
  console.out("  api:      " + storage::printable_address(config.api_base) + "\n");
  console.out("  prompt:   " + prompt + "\n");
  // Prints the categories the detectors find in the prompt and the prompt's hash, so a person can
  // match the output against what the backend records.
  console.out("  detected: " + format_name_list(judgement::categories(prompt)) + "\n");
  console.out("  hash:     " + reporting::prompt_hash(prompt) + "\n");
  console.out("\nsending\u2026\n");
  console.out("  as:       " + text::escape_controls(email) + "\n");

  // The reporter's delivery, on this thread: no spool is read or written, so no other
  // account's record can leave with this account's token, and the synthetic report never
  // waits anywhere to be sent later as if it were the user's.
  reporting::ReportJob job;
  job.text = prompt;
  job.destination = "ChatGPT";
  job.capture = reporting::CaptureKind::BlockedBeforeSend;
  job.occurred_at = os::unix_seconds_now();
  job.account = account;
  job.report_id = runtime::new_report_id();
  job.self_test = true;

  auto client = os::make_http_client();
  if (!client) {
    console.err(os::note_line(os::Mark::failed, "not delivered (" + client.error() + ")"));
    console.err("the report self-test delivered nothing\n");
    return 1;
  }
  reporting::Backend backend;
  // The backend borrows the raw client pointer; `client` owns it and stays alive until the
  // function returns, which is after the delivery.
  backend.client = client->get();
  backend.api_base = config.api_base;
  // Both callbacks capture auth by reference and ask it when delivery calls them, so the token
  // comes from AuthState at that moment rather than from a copy taken here; they are valid only
  // while this function runs.
  backend.access_token = [&auth] { return accounts::current_access_token(auth); };
  backend.bound_token = [&auth]() -> std::expected<reporting::BoundToken, std::string> {
    auto c = accounts::current_credentials(auth);
    if (!c) return std::unexpected(std::move(c.error()));
    return reporting::BoundToken{std::move(c->token), std::move(c->user_id), std::move(c->email)};
  };
  const auto delivered = reporting::deliver_report(backend, job);
  if (!delivered) {
    console.err(os::note_line(os::Mark::failed, "not delivered (" + text::escape_controls(delivered.error().text) + ")"));
    console.err("the report self-test delivered nothing; the synthetic report is not kept for later\n");
    return 1;
  }
  console.out(os::note_line(os::Mark::result, "server: " + text::escape_controls(*delivered)));
  console.out("done.\n");
  return 0;
}

}  // namespace velmir::shell
