/*
 * Runs reg.exe by its full path under a 30-second limit; a timeout, a missing result or any
 * exception answers false.
 */
#include <windows.h>

#include <string>

#include "os/child_process.h"
#include "os/run_key.h"
#include "os/wide_win.h"

namespace velmir::os {

bool run_key_value_exists(std::string_view value_name) noexcept {
  try {
    wchar_t system_dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    // Zero means the call failed; MAX_PATH or more means the buffer was too small for the path.
    if (n == 0 || n >= MAX_PATH) return false;
    const std::string reg = narrow(system_dir, n) + "\\reg.exe";
    const auto run = run_process(
        reg, {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", std::string(value_name)},
        std::chrono::seconds(30));
    return run && !run->timed_out && run->exit_code == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace velmir::os
