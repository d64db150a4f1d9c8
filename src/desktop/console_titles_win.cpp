#include "desktop/console_titles.h"

#include <windows.h>

#include "os/child_process.h"
#include "os/clock.h"
#include "os/process.h"
#include "os/wide_win.h"
#include "surfaces/terminals.h"

namespace velmir::desktop {

namespace {

constexpr std::chrono::milliseconds kReaderLimit{2000};

// Runs the reader (this program in its reader mode) and collects what it prints; nothing
// when it could not start or did not finish in time.
std::optional<std::string> run_reader(const std::string& request) {
  const auto exe = os::executable_path();
  if (!exe) return std::nullopt;
  auto run = os::run_process(*exe, {"--console-titles", request}, kReaderLimit);
  if (!run || run->timed_out) return std::nullopt;
  return std::move(run->standard_output);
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
