// Win32 sources only: UTF-8 to the wide strings the W functions take, and back, through
// the one pair of lenient converters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/unicode.h"

namespace velmir::os {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide strings are UTF-16");

inline std::wstring wide(std::string_view s) {
  const std::u16string w = text::utf8_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}

inline std::string narrow(const wchar_t* w, std::size_t n) {
  return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w), n));
}

}  // namespace velmir::os
