#include "shell/commands.h"

#include "os/console.h"
#include "os/env.h"
#include "os/process.h"
#include "runtime/system_ports.h"
#include "shell/report_self_test.h"
#include "shell/self_test.h"
#include "shell/sign_in.h"
#include "shell/sign_out.h"
#include "shell/status.h"

namespace velmir::shell {

Commands agent_commands() {
  Commands c;
  c.attach_console = [] { os::prepare_standard_streams(true); };
  c.executable_path = [] { return os::executable_path(); };
  c.test = [](const Args&, os::Console& console) { return run_detector_self_test(console); };
  c.test_urls = [](const Args&, os::Console& console) { return run_url_self_test(console); };
  c.sign_in = [](const Args& args, os::Console& console) {
    const os::Env& env = os::process_env();
    return run_sign_in(args, env, console, *runtime::system_auth_ports(env),
                       [&env] { return runtime::browser_sign_in(env); },
                       [] { return os::read_stdin_all(kMaxPasswordInputBytes); });
  };
  c.sign_out = [](const Args&, os::Console& console) { return run_sign_out(os::process_env(), console); };
  c.status = [](const Args&, os::Console& console) { return run_status(console); };
  c.test_report = [](const Args&, os::Console& console) {
    return run_report_self_test(os::process_env(), console);
  };
  return c;
}

}  // namespace velmir::shell
