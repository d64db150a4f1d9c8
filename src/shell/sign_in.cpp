/*
 * Signs in one of two ways. The direct way takes the email and password from flags or standard
 * input, calls accounts::sign_in_with_password, then stores the configuration and session.
 * Otherwise the injected browser_sign_in callback runs, and its outcome is only reported here.
 * endpoint_problems is checked first, so neither path starts while an endpoint would carry
 * credentials in clear.
 */
#include "shell/sign_in.h"

#include "storage/config.h"
#include "storage/session.h"
#include "text/unicode.h"

namespace velmir::shell {

std::string first_line(std::string_view input) {
  // When there is no line break, find returns npos and substr keeps the whole text; for
  // "abc\r\ndef" the line is "abc\r" and the next step drops the carriage return.
  std::string_view line = input.substr(0, input.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

int run_sign_in(const Args& args, const os::Env& env, os::Console& console, accounts::AuthPorts& auth,
                const std::function<accounts::SignInOutcome()>& browser_sign_in,
                const std::function<std::string()>& read_stdin) {
  // Refused before a password or a sign-in code can travel in clear.
  if (const auto refused = storage::endpoint_problems(env); !refused.empty()) {
    for (const auto& problem : refused) console.err("cannot sign in: " + problem + "\n");
    return 1;
  }
  const auto email = flag_value(args, "--email");
  auto password = flag_value(args, "--password");
  // Standard input is read only when an email is given; its first line then replaces any
  // --password value, and an empty line or an absent reader is refused.
  if (email && has_arg(args, "--password-stdin")) {
    password = first_line(read_stdin ? read_stdin() : std::string());
    if (password->empty()) {
      console.err("cannot sign in: no password on standard input\n");
      return 1;
    }
  }
  if (email && password) {
    const storage::Config config = storage::load_config(env);
    auto session = accounts::sign_in_with_password(auth, config.supabase_url, config.supabase_anon_key,
                                                   text::trim(*email), text::trim(*password));
    if (!session) {
      console.err(session.error() + "\n");
      return 1;
    }
    // A configuration that cannot be stored only warns, while a session that cannot be stored
    // makes the command fail even though the sign-in itself succeeded.
    if (auto saved = storage::save_config(config, env); !saved) {
      console.err("warning: could not store configuration: " + saved.error() + "\n");
    }
    if (auto saved = storage::save_session(*session, env); !saved) {
      console.err("signed in but could not store the session: " + saved.error() + "\n");
      return 1;
    }
    ++storage::session_generation;
    console.out("signed in as " + text::escape_controls(session->email) + "\n");
    console.out("session stored for Windows account " + storage::current_windows_user(env) +
                ", encrypted with DPAPI.\n");
    console.out("it refreshes itself \u2014 you should not need to sign in again.\n");
    return 0;
  }

  console.out("opening the browser to sign in\u2026\n");
  const auto outcome = browser_sign_in();
  switch (outcome.kind) {
    case accounts::SignInOutcome::Kind::SignedIn:
      console.out("signed in as " + text::escape_controls(outcome.email) + "\n");
      return 0;
    case accounts::SignInOutcome::Kind::TimedOut:
      console.err("sign-in timed out; run --sign-in again\n");
      return 1;
    // Failed, and any kind not listed, leaves the switch and prints the outcome's error.
    case accounts::SignInOutcome::Kind::Failed:
      break;
  }
  console.err(outcome.error + "\n");
  return 1;
}

}  // namespace velmir::shell
