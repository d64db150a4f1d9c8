// Unicode text helpers shared by the whole agent: UTF-8 decoding, scalar counts,
// column fitting, and (in unicode_tables) the character properties the detectors need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmir::text {

inline constexpr char32_t kReplacement = U'\uFFFD';

struct Decoded {
  char32_t cp = kReplacement;  // U+FFFD when the bytes are not valid UTF-8
  std::size_t len = 1;         // bytes consumed, at least 1 while pos < size
  bool valid = false;
};

// Decodes the scalar value starting at byte `pos` (pos < s.size()). Invalid or
// truncated sequences, overlongs and surrogates decode as one U+FFFD byte.
Decoded decode_utf8(std::string_view s, std::size_t pos) noexcept;

bool is_valid_utf8(std::string_view s) noexcept;

// Appends the UTF-8 form of `cp` (anything outside the scalar range becomes U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Number of Unicode scalar values (invalid bytes count one each).
std::size_t scalar_count(std::string_view s) noexcept;

// Replaces every invalid sequence by U+FFFD.
std::string sanitize_utf8(std::string_view s);

// Shortens to n characters with a trailing "…" when longer; unchanged otherwise.
std::string truncate_for_column(std::string_view s, std::size_t n);

// For a terminal: C0 controls, DEL and bytes that are not UTF-8 as "\xNN", C1 controls
// as "\u00NN"; everything else unchanged.
std::string escape_controls(std::string_view s);

// Pads with blanks on the right to n characters (never shortens).
std::string pad_right(std::string_view s, std::size_t n);

// Lenient UTF-16 conversions for the Win32 boundary: an unpaired surrogate becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

}  // namespace velmir::text

namespace velmir::text {

// Character properties (Unicode Character Database, see unicode_tables).
bool is_decimal_digit(char32_t cp) noexcept;  // General_Category Nd: what \d matches
bool is_word_char(char32_t cp) noexcept;      // what \b sees as a word character
bool is_white_space(char32_t cp) noexcept;    // White_Space
bool is_alphabetic(char32_t cp) noexcept;     // Alphabetic
bool is_numeric(char32_t cp) noexcept;        // General_Category Nd, Nl or No
char32_t simple_lowercase(char32_t cp) noexcept;
char32_t simple_case_fold(char32_t cp) noexcept;  // CaseFolding.txt, statuses C and S
bool is_space_separator(char32_t cp) noexcept;    // General_Category Zs
bool is_dash_punctuation(char32_t cp) noexcept;   // General_Category Pd
bool is_format_char(char32_t cp) noexcept;        // General_Category Cf

// Removes White_Space characters from both ends.
std::string_view trim(std::string_view s) noexcept;
// Lowercases with the simple mapping; invalid bytes become U+FFFD.
std::string to_lower(std::string_view s);
// Lowercases ASCII A-Z only; every other byte stays as it is.
std::string to_lower_ascii(std::string_view s);

}  // namespace velmir::text
