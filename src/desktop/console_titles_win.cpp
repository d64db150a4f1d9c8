#include "desktop/console_titles.h"

#include <windows.h>

#include "os/clock.h"
#include "os/process.h"
#include "os/wide_win.h"
#include "os/win/handles.h"
#include "surfaces/terminals.h"

namespace velmir::desktop {

namespace {

constexpr DWORD kReaderLimitMs = 2000;

// Runs the reader and collects what it prints. The pipe is drained while the reader runs,
// so a reader with more to say than the pipe holds cannot stall until the time limit.
std::optional<std::string> run_reader(const std::string& request) {
  const auto exe = os::executable_path();
  if (!exe) return std::nullopt;
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  os::win::unique_handle read_end, write_end;
  if (!CreatePipe(read_end.put(), write_end.put(), &sa, 0)) return std::nullopt;
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end.get();
  std::wstring cmd = L"\"" + os::wide(*exe) + L"\" --console-titles " + os::wide(request);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return std::nullopt;
  }
  os::win::unique_handle process(pi.hProcess), thread(pi.hThread);
  write_end.reset();  // only the reader holds the writing end now: its exit ends the pipe

  std::string out;
  char buf[4096];
  auto drain = [&] {
    DWORD avail = 0;
    while (PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      DWORD got = 0;
      if (!ReadFile(read_end.get(), buf, static_cast<DWORD>(std::min<DWORD>(avail, sizeof(buf))), &got, nullptr) ||
          got == 0) {
        break;
      }
      out.append(buf, got);
    }
  };
  const ULONGLONG deadline = GetTickCount64() + kReaderLimitMs;
  for (;;) {
    drain();
    if (WaitForSingleObject(process.get(), 10) == WAIT_OBJECT_0) break;
    if (GetTickCount64() >= deadline) {
      TerminateProcess(process.get(), 1);
      return std::nullopt;
    }
  }
  drain();
  return out;
}

}  // namespace

surfaces::ConsoleTitles console_titles(const std::vector<surfaces::ProcessId>& sessions) {
  const std::string request = surfaces::title_request(sessions);
  surfaces::ConsoleTitleCache& cache = surfaces::console_title_cache();
  if (auto hit = cache.get(request, os::steady_now())) return *hit;
  surfaces::ConsoleTitles titles;
  if (auto out = run_reader(request)) titles = surfaces::parse_title_lines(*out);
  cache.put(request, titles, os::steady_now());
  return titles;
}

void run_console_title_reader(const std::string& list) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  std::string lines;
  for (const surfaces::ProcessId id : surfaces::parse_title_request(list)) {
    if (!AttachConsole(id)) continue;
    wchar_t title[1024];
    const DWORD n = GetConsoleTitleW(title, 1024);
    FreeConsole();
    if (n == 0) continue;
    lines += surfaces::title_line(id, os::narrow(title, wcsnlen(title, 1024)));
  }
  DWORD written = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE && !lines.empty()) {
    WriteFile(out, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
  }
}

}  // namespace velmir::desktop
