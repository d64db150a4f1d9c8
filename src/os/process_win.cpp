#include <windows.h>
#include <shellapi.h>

#include "os/process.h"
#include "os/wide_win.h"

namespace velmir::os {

std::vector<std::string> command_line_args(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return args;
  for (int i = 1; i < n; ++i) args.push_back(narrow(wargv[i], wcslen(wargv[i])));
  LocalFree(wargv);
  return args;
}

std::optional<std::string> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
  return std::nullopt;
}

std::uint32_t current_process_id() noexcept { return GetCurrentProcessId(); }

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  DWORD code = 0;
  const bool times = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
  // A process that has ended but whose handle someone still holds is gone all the same.
  const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
  CloseHandle(process);
  if (!times || !running) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

void set_current_thread_name(const std::string& name) noexcept {
  // SetThreadDescription is looked up at run time: older systems lack it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (!set) return;
  try {
    set(GetCurrentThread(), wide(name).c_str());
  } catch (...) {
    // A thread without a name is only harder to find in a debugger.
  }
}

}  // namespace velmir::os
