// Shared by the per-OS digest files: the strict shape check of padded base64.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmir::os::detail {

inline bool is_base64_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '/';
}

// The number of "=" at the end (0, 1 or 2) when the text is padded base64, otherwise
// nothing. The platform decoders are lenient in different ways (whitespace, missing
// padding), so both sides check the shape first and behave the same.
inline std::optional<std::size_t> strict_base64_padding(std::string_view text) noexcept {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    if (!is_base64_char(text[i])) return std::nullopt;
  }
  return pad;
}

}  // namespace velmir::os::detail
