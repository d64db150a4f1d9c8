#include "shell/commands.h"

#include "os/console.h"
#include "os/process.h"

namespace velmir::shell {

Commands agent_commands() {
  Commands c;
  c.attach_console = [] { os::prepare_standard_streams(true); };
  c.executable_path = [] { return os::executable_path(); };
  return c;
}

}  // namespace velmir::shell
