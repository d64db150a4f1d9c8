#include <windows.h>

#include <algorithm>

#include "os/append_file.h"
#include "text/unicode.h"

namespace velmir::os {
namespace {

std::wstring wide(std::string_view s) {
  const auto u16 = text::utf8_to_utf16(s);
  return std::wstring(u16.begin(), u16.end());
}

std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    text = text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = "system error";
  return text + " (os error " + std::to_string(code) + ")";
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::expected<void, AppendError> append_line(const std::string& path, std::string_view line) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the file.
  Handle f{CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return std::unexpected(AppendError{true, error_text(GetLastError())});
  std::string data;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f.h, &size) && size.QuadPart > 0) {
    LARGE_INTEGER at{};
    at.QuadPart = size.QuadPart - 1;
    char last = 0;
    DWORD got = 0;
    if (SetFilePointerEx(f.h, at, nullptr, FILE_BEGIN) && ReadFile(f.h, &last, 1, &got, nullptr) &&
        got == 1 && last != '\n') {
      data += '\n';
    }
  }
  data.append(line);
  data += '\n';
  if (!write_all(f.h, data)) return std::unexpected(AppendError{false, error_text(GetLastError())});
  return {};
}

std::expected<void, std::string> write_new_file(const std::string& path, std::string_view data) {
  Handle f{CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return std::unexpected(error_text(GetLastError()));
  if (!write_all(f.h, data) || !FlushFileBuffers(f.h)) return std::unexpected(error_text(GetLastError()));
  const HANDLE h = f.h;
  f.h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) return std::unexpected(error_text(GetLastError()));
  return {};
}

}  // namespace velmir::os
