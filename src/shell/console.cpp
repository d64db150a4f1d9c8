#include "shell/console.h"

#include "os/console.h"

namespace velmir::shell {

void StdConsole::out(std::string_view text) { os::write_stdout(text); }
void StdConsole::err(std::string_view text) { os::write_stderr(text); }

}  // namespace velmir::shell
