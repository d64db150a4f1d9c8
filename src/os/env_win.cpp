/*
 * Reads environment variables and user folders on Windows through the wide API and converts the
 * results to UTF-8; a value with a lone surrogate, which UTF-8 cannot carry, counts as unset.
 */
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "os/env.h"
#include "text/unicode.h"

namespace velmir::os {
namespace {

// True when every surrogate is part of a pair.
bool is_valid_utf16(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate needs a low one right after it; the pair is then stepped over as one
      // unit.
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::u16string_view view(const std::wstring& w) {
  return {reinterpret_cast<const char16_t*>(w.data()), w.size()};
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  const std::u16string wname = text::utf8_to_utf16(name);
  const auto* wn = reinterpret_cast<const wchar_t*>(wname.c_str());
  std::wstring value(256, L'\0');
  // A value that grows between the size report and the read needs another round; after four rounds
  // it reads as unset.
  for (int attempt = 0; attempt < 4; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wn, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is both "not set" and "set to an empty text"; only the error tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A result below the buffer size is the length written without the terminator; otherwise n is
    // the size needed, e.g. 300 for a 299-character value in the 256-character buffer.
    if (n < value.size()) {
      value.resize(n);
      if (!is_valid_utf16(view(value))) return std::nullopt;
      return text::utf16_to_utf8(view(value));
    }
    value.resize(n);  // n is the size needed, terminator included
  }
  return std::nullopt;
}

std::string temp_dir() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  // When the buffer is too small, GetTempPathW returns the size it needs, so one retry with that
  // size follows.
  if (n > buf.size()) {
    buf.resize(n);
    n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  }
  if (n == 0 || n > buf.size()) return "C:\\Windows\\Temp";
  buf.resize(n);
  return text::utf16_to_utf8(view(buf));
}

std::optional<std::string> known_local_app_data() {
  PWSTR path = nullptr;
  std::optional<std::string> result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path != nullptr) {
    result = text::utf16_to_utf8(view(std::wstring(path)));
  }
  // CoTaskMemFree accepts null, so the path is freed whether or not the call succeeded.
  CoTaskMemFree(path);
  return result;
}

}  // namespace velmir::os
