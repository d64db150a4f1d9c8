#include <exception>

#include "check/check.h"
#include "os/console.h"
#include "os/process.h"

int main(int argc, char** argv) {
  try {
    velmir::os::prepare_standard_streams(true);
    velmir::os::StdConsole console;
    velmir::check::Io io{console, [] { return velmir::os::read_stdin_all(velmir::check::kMaxInputFileBytes + 1); }};
    return velmir::check::run_check(velmir::os::command_line_args(argc, argv), io);
  } catch (const std::exception& e) {
    velmir::os::write_stderr(std::string("velmir-check: ") + e.what() + "\n");
    return 1;
  }
}
