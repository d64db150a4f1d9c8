// Character property tables generated from the Unicode Character Database
// (tools/gen_unicode_tables.py). Sorted, non-overlapping, inclusive ranges.
#pragma once

#include <cstdint>
#include <span>

namespace velmir::text::tables {

struct Range {
  char32_t lo;
  char32_t hi;
};

struct CaseMapping {
  char32_t from;
  char32_t to;
};

extern const std::span<const Range> decimal_number;  // General_Category Nd
extern const std::span<const Range> numeric;         // Nd, Nl, No
extern const std::span<const Range> alphabetic;      // Alphabetic
// Word characters of a Unicode \b: Alphabetic, Mark, Nd, Connector_Punctuation, Join_Control.
extern const std::span<const Range> word_char;
extern const std::span<const Range> white_space;     // White_Space
extern const std::span<const Range> space_separator;  // General_Category Zs
extern const std::span<const Range> dash_punctuation; // General_Category Pd
extern const std::span<const Range> format;           // General_Category Cf
extern const std::span<const CaseMapping> lowercase; // simple lowercase mapping, sorted by `from`
extern const std::span<const CaseMapping> simple_folding;  // CaseFolding.txt C + S, sorted by `from`

// Constant-time lookup below U+10000, for the detectors' hot path: bmp_row_index[cp >> 6]
// names the row whose bit (cp & 63) says whether cp is a word character / a decimal digit.
struct BmpRow {
  std::uint64_t word;
  std::uint64_t digit;
};
extern const std::uint8_t bmp_row_index[1024];
extern const BmpRow bmp_rows[];

inline bool bmp_is_word_char(char32_t cp) noexcept {
  return (bmp_rows[bmp_row_index[(cp >> 6) & 1023]].word >> (cp & 63)) & 1;
}
inline bool bmp_is_decimal_digit(char32_t cp) noexcept {
  return (bmp_rows[bmp_row_index[(cp >> 6) & 1023]].digit >> (cp & 63)) & 1;
}

}  // namespace velmir::text::tables
