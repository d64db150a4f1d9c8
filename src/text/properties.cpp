/*
 * Answers Unicode character-property questions and builds trimming and lowercasing on them. ASCII
 * is tested inline. Below U+10000, digits and word characters use the bitmap rows. Everything else
 * is a binary search over the sorted range or case-mapping tables. trim and to_lower decode with
 * decode_utf8, so invalid bytes stop trimming and become U+FFFD when lowercased.
 */
#include <algorithm>

#include "text/unicode.h"
#include "text/unicode_tables.h"

namespace velmir::text {
namespace {

// upper_bound finds the first range that starts above cp, so cp is inside only if the range before
// it reaches cp. For example, with ranges 0x30-0x39 and 0x660-0x669, cp 0x665 lands past the
// second range, whose hi 0x669 covers it.
bool in(std::span<const tables::Range> table, char32_t cp) noexcept {
  const auto it = std::upper_bound(table.begin(), table.end(), cp,
                                   [](char32_t c, const tables::Range& r) { return c < r.lo; });
  return it != table.begin() && cp <= (it - 1)->hi;
}

// Setting bit 0x20 folds A-Z onto a-z: 'Q' (0x51) tests as 'q' (0x71). No other ASCII character
// maps into a-z this way.
constexpr bool ascii_alpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_decimal_digit(char32_t cp) noexcept {
  if (cp < 0x80) return ascii_digit(cp);
  if (cp < 0x10000) return tables::bmp_is_decimal_digit(cp);
  return in(tables::decimal_number, cp);
}

bool is_word_char(char32_t cp) noexcept {
  if (cp < 0x80) return ascii_alpha(cp) || ascii_digit(cp) || cp == '_';
  if (cp < 0x10000) return tables::bmp_is_word_char(cp);
  return in(tables::word_char, cp);
}

bool is_white_space(char32_t cp) noexcept {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return in(tables::white_space, cp);
}

bool is_alphabetic(char32_t cp) noexcept {
  if (cp < 0x80) return ascii_alpha(cp);
  return in(tables::alphabetic, cp);
}

bool is_numeric(char32_t cp) noexcept {
  if (cp < 0x80) return ascii_digit(cp);
  return in(tables::numeric, cp);
}

char32_t simple_lowercase(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const auto& t = tables::lowercase;
  // lower_bound on `from` finds the exact entry; a code point with no entry is returned unchanged.
  const auto it = std::lower_bound(t.begin(), t.end(), cp,
                                   [](const tables::CaseMapping& m, char32_t c) { return m.from < c; });
  return (it != t.end() && it->from == cp) ? it->to : cp;
}

char32_t simple_case_fold(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const auto& t = tables::simple_folding;
  const auto it = std::lower_bound(t.begin(), t.end(), cp,
                                   [](const tables::CaseMapping& m, char32_t c) { return m.from < c; });
  return (it != t.end() && it->from == cp) ? it->to : cp;
}

bool is_space_separator(char32_t cp) noexcept { return cp == ' ' || (cp >= 0xA0 && in(tables::space_separator, cp)); }
bool is_dash_punctuation(char32_t cp) noexcept { return cp == '-' || (cp >= 0x80 && in(tables::dash_punctuation, cp)); }
// Anything below U+00AD answers false without a table search.
bool is_format_char(char32_t cp) noexcept { return cp >= 0xAD && in(tables::format, cp); }

std::string_view trim(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto d = decode_utf8(s, begin);
    if (!d.valid || !is_white_space(d.cp)) break;
    begin += d.len;
  }
  std::size_t end = s.size();
  // Steps back over at most three continuation bytes to a lead byte. If that character does not
  // decode to exactly the bytes up to `end`, trimming stops and a broken tail is kept as it is.
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const auto d = decode_utf8(s, start);
    if (!d.valid || start + d.len != end || !is_white_space(d.cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Each invalid byte becomes U+FFFD, three bytes long, so the result can be longer than the
  // input.
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_utf8(s, i);
    append_utf8(out, simple_lowercase(d.cp));
    i += d.len;
  }
  return out;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace velmir::text
