// A stand-in for an AI command-line tool: a console program built under the executable name
// of a known tool (claude.exe), so that a console window running it counts as an AI session.
// It reads lines from its console, as a chat prompt does, and writes what reaches it to a
// log file, one line per event, so a test can tell what the agent let through:
//   READY\t<process id>    once it reads from its console
//   LINE\t<text>           every line entered (without its line break)
//   EXIT                   when it ends
//
//   claude.exe <log file> [--title T]
//
// It sets the console's title to T (default "claude"), as interactive tools do, and ends at
// the end of its input or on the line "/exit".
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

void log_line(FILE* log, const char* what, const std::string& detail) {
  std::fprintf(log, "%s\t%s\n", what, detail.c_str());
  std::fflush(log);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: claude.exe <log file> [--title T]\n", stderr);
    return 2;
  }
  const wchar_t* title = L"claude";
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::wcscmp(argv[i], L"--title") == 0) title = argv[++i];
  }
  FILE* log = _wfopen(argv[1], L"ab");
  if (log == nullptr) return 1;
  SetConsoleTitleW(title);

  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  const std::wstring prompt = L"> ";
  log_line(log, "READY", std::to_string(GetCurrentProcessId()));
  std::wstring pending;
  for (;;) {
    WriteConsoleW(out, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
    // Cooked mode: the console edits the line and hands it over with its line break.
    std::wstring line;
    for (;;) {
      const size_t end = pending.find(L'\n');
      if (end != std::wstring::npos) {
        line = pending.substr(0, end);
        pending.erase(0, end + 1);
        break;
      }
      wchar_t buf[512];
      DWORD got = 0;
      if (!ReadConsoleW(in, buf, 512, &got, nullptr) || got == 0) {
        log_line(log, "EXIT", "");
        std::fclose(log);
        return 0;
      }
      pending.append(buf, got);
    }
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line == L"/exit") break;
    log_line(log, "LINE", utf8(line));
  }
  log_line(log, "EXIT", "");
  std::fclose(log);
  return 0;
}
