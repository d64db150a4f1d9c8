/*
 * Decodes and encodes UTF-8 by hand and builds counting, cleaning, column fitting, escaping and
 * UTF-16 conversion on that decoder. Every loop advances by Decoded::len, which is 1 for an
 * invalid byte, so a bad byte is consumed alone and the next byte is tried as a new start.
 * Encoding turns values past U+10FFFF and surrogates into U+FFFD.
 */
#include "text/unicode.h"

namespace velmir::text {

Decoded decode_utf8(std::string_view s, std::size_t pos) noexcept {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  char32_t min;
  // C0 and C1 are refused as lead bytes because they can only start overlong two-byte forms, and
  // F5 and above would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; cp = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07; min = 0x10000;
  } else {
    return {};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // The sequence is cut off by the end of the string.
    if (pos + i >= s.size()) return {};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  // The `min` check rejects overlongs: E0 80 80 decodes to 0, which is below 0x800, so it fails.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, need + 1, true};
}

bool is_valid_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_utf8(s, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  // Replaced values go out as EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t scalar_count(std::string_view s) noexcept {
  std::size_t n = 0;
  // len is at least 1, so the loop always moves forward.
  for (std::size_t i = 0; i < s.size(); ++n) i += decode_utf8(s, i).len;
  return n;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_utf8(s, i);
    if (d.valid) {
      out.append(s.substr(i, d.len));
    } else {
      append_utf8(out, kReplacement);
    }
    i += d.len;
  }
  return out;
}

std::string truncate_for_column(std::string_view s, std::size_t n) {
  if (scalar_count(s) <= n) return std::string(s);
  std::string out;
  if (n == 0) return out;
  std::size_t i = 0;
  // Keeps n-1 characters so that the ellipsis makes the n-th: n = 3 on "abcdef" gives "ab…".
  for (std::size_t taken = 0; taken + 1 < n && i < s.size(); ++taken) i += decode_utf8(s, i).len;
  out.assign(s.substr(0, i));
  out += "\u2026";
  return out;
}

std::string escape_controls(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_utf8(s, i);
    // For an invalid sequence, len is 1, so only this first byte is escaped and the bytes after it
    // are examined again.
    const auto byte = static_cast<unsigned char>(s[i]);
    if (!d.valid || d.cp < 0x20 || d.cp == 0x7F) {
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    } else if (d.cp >= 0x80 && d.cp <= 0x9F) {
      out += {'\\', 'u', '0', '0', kHex[d.cp >> 4], kHex[d.cp & 0xF]};
    } else {
      out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

std::string pad_right(std::string_view s, std::size_t n) {
  std::string out(s);
  // Counts scalar values, not bytes, so "é" (two bytes) needs n-1 blanks to reach n.
  for (std::size_t c = scalar_count(s); c < n; ++c) out.push_back(' ');
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_utf8(s, i);
    i += d.len;
    char32_t cp = d.cp;
    // U+1F600 minus 0x10000 is 0xF600, giving a high surrogate of 0xD800+0x3D = 0xD83D and a low
    // surrogate of 0xDC00+0x200 = 0xDE00. Invalid bytes arrive here already as U+FFFD.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate is combined only with an immediately following low one, and the extra ++i
    // consumes the pair. Any other surrogate becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace velmir::text
