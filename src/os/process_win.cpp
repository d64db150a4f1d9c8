#include <windows.h>
#include <shellapi.h>

#include "os/process.h"
#include "text/unicode.h"

namespace velmir::os {
namespace {

std::string narrow(const wchar_t* w, std::size_t n) {
  return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w), n));
}

}  // namespace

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

void set_current_thread_name(const std::string& name) noexcept {
  // SetThreadDescription is looked up at run time: older systems lack it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (!set) return;
  const auto wide = text::utf8_to_utf16(name);
  const std::wstring w(wide.begin(), wide.end());
  set(GetCurrentThread(), w.c_str());
}

}  // namespace velmir::os
