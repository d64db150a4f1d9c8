// Test helper program (not a unit test, hence .cc): one current_access_token call in a
// process of its own, as the running agent and a command-line invocation make it. Prints a
// fingerprint of the token (never the token) so that two processes can be compared.
#include <exception>

#include "accounts/auth.h"
#include "accounts/signin.h"
#include "os/console.h"
#include "os/digest.h"
#include "os/env.h"
#include "runtime/system_ports.h"

int main() {
  using namespace velmir;
  try {
    const os::Env& env = os::process_env();
    auto state = runtime::make_auth_state(storage::load_config(env), env);
    const auto token = accounts::current_access_token(*state);
    const std::string flag = storage::needs_sign_in ? "needs_sign_in=1\n" : "needs_sign_in=0\n";
    if (!token) {
      os::write_stderr(token.error() + "\n");
      os::write_stdout(flag);
      return 1;
    }
    const auto digest = os::sha256(*token);
    os::write_stdout("token " + accounts::state_from_bytes({digest.begin(), digest.begin() + 8}) + "\n" + flag);
    return 0;
  } catch (const std::exception& e) {
    os::write_stderr(std::string("token_probe: ") + e.what() + "\n");
    return 2;
  }
}
