#include <windows.h>

#include <algorithm>

#include "os/append_file.h"
#include "os/files.h"
#include "os/wide_win.h"
#include "os/win/handles.h"

namespace velmir::os {
namespace {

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
  win::unique_hfile f(CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return std::unexpected(AppendError{true, system_error_text(GetLastError())});
  std::string data;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f.get(), &size) && size.QuadPart > 0) {
    LARGE_INTEGER at{};
    at.QuadPart = size.QuadPart - 1;
    char last = 0;
    DWORD got = 0;
    if (SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN) && ReadFile(f.get(), &last, 1, &got, nullptr) &&
        got == 1 && last != '\n') {
      data += '\n';
    }
  }
  data.append(line);
  data += '\n';
  if (!write_all(f.get(), data)) return std::unexpected(AppendError{false, system_error_text(GetLastError())});
  return {};
}

std::expected<void, std::string> write_new_file(const std::string& path, std::string_view data) {
  win::unique_hfile f(CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return std::unexpected(system_error_text(GetLastError()));
  if (!write_all(f.get(), data) || !FlushFileBuffers(f.get())) return std::unexpected(system_error_text(GetLastError()));
  if (!f.close()) return std::unexpected(system_error_text(GetLastError()));
  return {};
}

}  // namespace velmir::os
