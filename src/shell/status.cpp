/*
 * Builds the --status report. print_status reads every source through StatusSources, and
 * run_status fills that struct from the live process: environment, clocks, run key, profile files
 * and an HTTP client. The report runs from local facts (version, account, session, endpoints,
 * spool, history, coverage file, browsers) to one network call, which fetches the tenant's
 * effective policy with the stored access token and applies it to sample destinations. The session
 * is loaded up to three times, and session_of keeps its warning from repeating.
 */
#include "shell/status.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "accounts/auth.h"
#include "judgement/policy.h"
#include "os/run_key.h"
#include "reporting/backend.h"
#include "reporting/coverage_status.h"
#include "reporting/history.h"
#include "reporting/policy_fetch.h"
#include "reporting/reporter.h"
#include "reporting/spool.h"
#include "runtime/reporter_thread.h"
#include "storage/config.h"
#include "storage/session.h"
#include "storage/switches.h"
#include "storage/version.h"
#include "shell/dispatch.h"
#include "text/json_fields.h"
#include "surfaces/catalog.h"
#include "text/unicode.h"

namespace velmir::shell {

namespace {

// This many of the newest history lines are read before bound_history drops the aged ones, so
// fewer than ten may show.
constexpr std::size_t kStatusHistoryLines = 10;

// Destinations as the hooks name them, one per kind of surface.
constexpr std::array<std::string_view, 6> kSampleDestinations = {
    "ChatGPT",
    "Comet \u00b7 search bar",
    "Windows Terminal \u00b7 claude",
    "Chrome \u00b7 https://grok.com/",
    "Windows Terminal \u00b7 hermes",
    "cursor.exe",
};

// Allow, and any kind not listed, both fall out of the switch to "allowed".
std::string_view verdict_word(judgement::VerdictKind kind) {
  switch (kind) {
    case judgement::VerdictKind::Warn: return "warn (one override)";
    case judgement::VerdictKind::Block: return "blocked";
    case judgement::VerdictKind::Allow: break;
  }
  return "allowed";
}

// The report loads the session twice; a warning about it is shown once.
std::optional<storage::Session> session_of(const os::Env& env, os::Console& console, std::string& shown) {
  std::string warnings;
  auto session = storage::load_session(env, warnings);
  // A warning identical to the last one printed is skipped; `shown` is overwritten on each call,
  // so a different warning, or none, resets what counts as already shown.
  if (!warnings.empty() && warnings != shown) console.err(warnings);
  shown = warnings;
  return session;
}

// The employee's recent sends, one per line, fields escaped: the file is the user's own and
// may have been edited.
void print_history(const std::vector<std::string>& lines, os::Console& console) {
  console.out("\n  recent sends (kept on this computer only, never their text)\n");
  if (lines.empty()) {
    console.out("    none\n");
    return;
  }
  for (const auto& line : lines) {
    std::string shown = "    ";
    std::size_t start = 0;
    // Each tab-separated field is escaped on its own and joined with two spaces, so "a\tb\tc"
    // prints as "a  b  c". When find returns npos it is passed as the substring length, which
    // keeps the rest of the line.
    for (;;) {
      const auto tab = line.find('\t', start);
      shown += text::escape_controls(std::string_view(line).substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
      shown += "  ";
    }
    console.out(shown + "\n");
  }
}

std::string_view unwatched_words(surfaces::Unwatched kind) {
  switch (kind) {
    case surfaces::Unwatched::BrowserTab: return "browser tab unreadable";
    case surfaces::Unwatched::EditorChat: return "editor chat panel unreadable";
    case surfaces::Unwatched::Elevated: return "elevated AI app or terminal";
    case surfaces::Unwatched::MixedTerminal: return "mixed terminal window";
    case surfaces::Unwatched::None: break;
  }
  return "none";
}

// The organisation's own detectors, as this process compiled them from the policy it
// fetched: each installed one, and each refused one with the reason. Nothing when the
// policy has no "detectors".
void print_tenant_detectors(const judgement::PolicyStore& policy, os::Console& console) {
  const auto detectors = policy.detectors().current();
  if (!detectors) return;
  console.out("\n  organisation detectors\n");
  for (const auto& d : detectors->installed()) console.out("    installed: " + judgement::describe_installed(d) + "\n");
  for (const auto& r : detectors->refused()) console.out("    refused:   " + judgement::describe_refused(r) + "\n");
  // A detectors entry that compiled to nothing still gets its heading, followed by none.
  if (detectors->installed().empty() && detectors->refused().empty()) console.out("    none\n");
}

}  // namespace

std::vector<std::string> coverage_section(const std::optional<reporting::CoverageStatus>& status,
                                          std::uint64_t unix_now, std::optional<bool> agent_answers) {
  // Each entry is one finished line without a newline; print_status adds the newlines.
  std::vector<std::string> lines{"  coverage (counts only, as the agent last wrote them)"};
  if (!status) {
    lines.emplace_back("    agent:           not running (it has written no coverage on this computer)");
    return lines;
  }
  // Computed before the branch but used only when the agent is judged not running.
  const std::string last_ran = reporting::format_occurred_at(status->written_at).value_or("an unknown time");
  // coverage_status_current decides from the file's write time, the current time and whether an
  // agent answered. When the file counts as current, the age is unix_now - written_at: written at
  // 1000 and read at 1042 prints 42 s ago.
  if (reporting::coverage_status_current(*status, unix_now, agent_answers)) {
    lines.push_back("    agent:           running (figures written " + std::to_string(unix_now - status->written_at) +
                    " s ago)");
  } else {
    lines.push_back("    agent:           not running (last ran " + last_ran + "; figures from that run)");
  }
  const auto& c = status->counts;
  lines.push_back("    hooks:           " +
                  hooks_line(AgentHookHealth{static_cast<int>(std::min<std::uint64_t>(c.hooks_reinstalled, std::uint64_t{INT32_MAX})),
                                             c.seconds_unwatched}));
  lines.push_back(std::string("    UI Automation:   ") + (status->ui_automation ? "available" : "not available"));
  std::string hung = c.providers_hung == 0 ? std::string("none") : std::to_string(c.providers_hung) + " time(s)";
  // Each hung provider's escaped name is followed by its count, the first after a dash and the
  // rest after commas. Three hangs from two providers print as "3 time(s) — a (2), b (1)".
  for (std::size_t i = 0; i < c.hung_providers.size(); ++i) {
    hung += (i == 0 ? " — " : ", ") + text::escape_controls(c.hung_providers[i].first) + " (" +
            std::to_string(c.hung_providers[i].second) + ")";
  }
  lines.push_back("    providers hung:  " + hung);
  std::string unwatched;
  // Slot i of unwatched_surface_seconds belongs to the kind whose value is i + 1, so the value 0
  // has no slot; kinds with zero seconds are left out.
  for (std::size_t i = 0; i < surfaces::kUnwatchedKinds; ++i) {
    if (c.unwatched_surface_seconds[i] == 0) continue;
    if (!unwatched.empty()) unwatched += ", ";
    unwatched += std::string(unwatched_words(static_cast<surfaces::Unwatched>(i + 1))) + " " +
                 std::to_string(c.unwatched_surface_seconds[i]) + " s";
  }
  lines.push_back("    not watched:     " + (unwatched.empty() ? std::string("none") : unwatched) +
                  " in front since start");
  // Shown only when nonzero, so a run that lost no reports prints no line for it.
  if (c.reports_lost > 0) {
    lines.push_back("    reports lost:    " + std::to_string(c.reports_lost) +
                    " since start: the spool could not be written (is the disk full?)");
  }
  return lines;
}

std::string hooks_line(const AgentHookHealth& h) {
  // A count of 1 prints "time"; any other count prints "times".
  return "re-installed " + std::to_string(h.reinstalls) + (h.reinstalls == 1 ? " time, " : " times, ") +
         std::to_string(h.unwatched_seconds) + " s unwatched since start";
}

void print_status(const StatusSources& src, os::Console& console) {
  // src.env and src.files are dereferenced without a check, so callers must set both.
  const os::Env& env = *src.env;
  const auto config = storage::load_config(env);
  std::string out = "velmir-agent \u00b7 status\n";
  out += "  version:         " + std::string(storage::build_version()) + "\n";
  // Everything shown from files and the environment goes through escape_controls: a value
  // holding an escape sequence must not steer the terminal that shows it.
  out += "  windows account: " + text::escape_controls(storage::current_windows_user(env)) + "\n";
  console.out(out);

  std::string shown_warnings;
  if (const auto session = session_of(env, console, shown_warnings)) {
    // Clamped to zero when the token has already expired, so the unsigned subtraction cannot wrap;
    // 3599 s left prints 59 min, because the division truncates.
    const std::uint64_t left = session->expires_at > src.unix_now ? session->expires_at - src.unix_now : 0;
    console.out("  signed in as:    " + text::escape_controls(session->email) + "\n  token expires:   in " +
                std::to_string(left / 60) + " min (refreshed automatically)\n");
  } else {
    console.out("  signed in as:    nobody \u2014 run `" + std::string(program_name()) + " --sign-in`\n");
  }
  console.out("  api:             " +
              (config.api_base.empty() ? std::string("(not configured)") : storage::printable_address(config.api_base)) +
              "\n");
  for (const auto& refused : storage::endpoint_problems(env)) {
    console.out("  refused:         " + text::escape_controls(refused) + "\n");
  }
  if (const auto problem = storage::config_file_problem(env)) {
    console.out("  config file:     " + text::escape_controls(*problem) + " \u2014 the stored session is not used\n");
  }
  // An unset starts_at_login callback reads as no.
  console.out(std::string("  starts at login: ") + (src.starts_at_login && src.starts_at_login() ? "yes" : "no") +
              "\n");
  // The same spool is checked three ways: how many records are queued, which can never be built
  // into a request, and which wait for another account.
  const auto waiting = reporting::load_spool(reporting::spool_path(storage::data_dir(env)), console);
  console.out("  undelivered:     " +
              (waiting.empty() ? std::string("none") : std::to_string(waiting.size()) + " report(s) queued") + "\n");
  // Reports the flush keeps but can never send as they are (too long, no destination):
  // without this line they would wait in the spool for ever without a word.
  std::vector<std::pair<std::string, std::size_t>> refused;
  for (const auto& record : waiting) {
    // Each record is turned back into a job and built into an evaluate request. Records that fail
    // are grouped by identical error text, so ten records refused for the same reason print as one
    // line with 10.
    const auto request = reporting::build_evaluate_request(reporting::to_report_job(record));
    if (request) continue;
    auto it = std::find_if(refused.begin(), refused.end(), [&](const auto& r) { return r.first == request.error(); });
    if (it == refused.end()) {
      refused.emplace_back(request.error(), 1);
    } else {
      ++it->second;
    }
  }
  // Bound to an account that is not the one signed in: they wait for it.
  if (const auto session = session_of(env, console, shown_warnings)) {
    const auto elsewhere = std::count_if(waiting.begin(), waiting.end(), [&](const auto& record) {
      return !record.account.empty() && !storage::bound_to(*session, record.account);
    });
    if (elsewhere > 0) {
      std::optional<std::uint64_t> oldest;
      for (const auto& record : waiting) {
        // Records with occurred_at 0 still count toward `elsewhere` but not toward the oldest age,
        // so the count can show without the "waited" clause.
        if (record.account.empty() || storage::bound_to(*session, record.account) || record.occurred_at == 0) continue;
        if (!oldest || record.occurred_at < *oldest) oldest = record.occurred_at;
      }
      const std::uint64_t now = src.unix_now;
      // The age is left out when the clock reads earlier than the record, which would otherwise
      // wrap the unsigned subtraction.
      const std::string since = oldest && now >= *oldest ? "; the oldest has waited " + reporting::waited_words(now - *oldest) : "";
      console.out("                   " + std::to_string(elsewhere) +
                  " of them belong to another account and wait for it to sign in" + since + " (kept " +
                  std::to_string(reporting::kOtherAccountMaxAgeSeconds / 86400) + " days at most)\n");
    }
  }
  for (const auto& [why, count] : refused) {
    console.out("                   " + std::to_string(count) + " of them will not be sent: " + text::escape_controls(why) +
                "\n");
  }
  // Shown only when the count could be read and is above zero.
  if (const auto unreported = runtime::unreported_count(storage::data_dir(env)); unreported && *unreported > 0) {
    console.out("  not reported:    " + std::to_string(*unreported) +
                " judged send(s) while no one was signed in (counted only; nothing was kept)\n");
  }
  console.out("  block action:    " + std::string(storage::block_action_name(storage::block_action(env))) + "\n");
  console.out(std::string("  auto-redact:     ") + (storage::auto_redact_switch(env) ? "on (tenant policy)" : "off") +
              "\n");

  // Asked once: whether an agent answers also decides whether the coverage file speaks for
  // a running agent.
  std::optional<bool> agent_answers;
  if (src.running_agent_hooks) {
    const auto hooks = src.running_agent_hooks();
    // Any answer, even one of all zeros, counts as an agent answering; an unset callback leaves
    // agent_answers empty, which is not the same as false.
    agent_answers = hooks.has_value();
    if (hooks) console.out("  hooks:           " + hooks_line(*hooks) + "\n");
  }

  // The file is bounded when a line is written; read here, it may hold lines that have aged
  // past the bound since the last send.
  print_history(reporting::bound_history(
                    reporting::last_history(reporting::history_path(storage::data_dir(env)), kStatusHistoryLines),
                    src.unix_now),
                console);

  console.out("\n");
  for (const auto& line :
       coverage_section(reporting::read_coverage_status(reporting::coverage_status_path(storage::data_dir(env))),
                        src.unix_now, agent_answers)) {
    console.out(line + "\n");
  }

  console.out("\n  browser coverage\n");
  bool any_browser = false;
  for (const auto& surface : surfaces::catalog()) {
    // Only catalog surfaces watched when an AI tab is active are listed here. Each of their
    // executables is checked separately, so one display name can print several lines.
    if (surface.watch != surfaces::WatchWhen::IfAITabActive) continue;
    for (const auto exe : surface.executables) {
      if (!surfaces::browser_installed(exe, env, *src.files)) continue;
      any_browser = true;
      const bool extension = surfaces::extension_present(exe, env, *src.files, src.steady_now);
      console.out("    " + text::pad_right(surface.display_name, 10) + " " +
                  (extension ? "extension present \u2014 agent covers the address bar only"
                             : "no extension \u2014 agent covers AI tabs too") +
                  "\n");
    }
  }
  if (!any_browser) console.out("    no supported browser installed\n");

  console.out("\n  per-app rules\n");
  // Loaded a third time; a warning already printed by an earlier load is not repeated.
  const auto session = session_of(env, console, shown_warnings);
  if (!session) {
    console.out("    not signed in\n");
    return;
  }
  // No refresh from here: the running agent owns that, and a second process refreshing
  // would spend the refresh token the agent is about to use.
  if (session->expires_at <= src.unix_now || session->expires_at - src.unix_now < accounts::kRefreshMargin) {
    console.out(
        "    the access token is due for refresh; the running agent does that,\n"
        "    so rules are shown once it has (run --status again in a minute)\n");
    return;
  }
  // What the backend says now. Without its answer the rules are unknown, and the report
  // says so and why: showing "allowed" everywhere would misstate an organisation's blocks.
  if (!src.client) {
    console.out("    unknown \u2014 the tenant policy could not be fetched: no HTTP client on this computer\n");
    return;
  }
  reporting::Backend backend;
  backend.client = src.client;
  backend.api_base = config.api_base;
  // The token is copied into the callback, so the backend uses this session's token as it was
  // loaded.
  backend.access_token = [token = session->access_token]() -> std::expected<std::string, std::string> {
    return token;
  };
  backend.timeout = std::chrono::seconds(15);
  const auto answer = reporting::call_backend(backend, "GET", "/policy/distribution/effective", session->access_token);
  // A failed call yields a discarded value, so one test below covers both a transport error and a
  // body that is not JSON; the message then says which one it was.
  const auto envelope = answer ? text::parse_json(answer->body) : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!answer || envelope.is_discarded()) {
    console.out("    unknown \u2014 the tenant policy could not be fetched: " +
                (answer ? std::string("the answer is not JSON") : text::escape_controls(answer.error().text)) + "\n");
    return;
  }
  judgement::PolicyStore policy;
  // The envelope is installed into a fresh store local to this report, which is then asked for a
  // verdict on each sample destination.
  policy.install(envelope);
  for (const auto destination : kSampleDestinations) {
    const auto verdict = policy.verdict(destination);
    // The left column shows canonical_tool's name for each destination, padded to twelve
    // characters.
    console.out("    " + text::pad_right(judgement::canonical_tool(destination), 12) + " " +
                std::string(verdict_word(verdict.kind)) + "\n");
  }
  print_tenant_detectors(policy, console);
}

// Always returns 0: status is a report, and problems appear as lines in it rather than in the exit
// code.
int run_status(os::Console& console, std::function<std::optional<AgentHookHealth>()> running_agent_hooks) {
  StatusSources src;
  src.running_agent_hooks = std::move(running_agent_hooks);
  src.env = &os::process_env();
  src.unix_now = os::unix_seconds_now();
  src.steady_now = os::steady_now();
  src.starts_at_login = [] { return os::run_key_value_exists("VelmirAgent"); };
  src.files = &surfaces::system_profile_files();
  // A missing HTTP client leaves src.client null, which print_status reports as an unknown policy
  // instead of failing.
  auto client = os::make_http_client();
  if (client) src.client = client->get();
  print_status(src, console);
  return 0;
}

}  // namespace velmir::shell
