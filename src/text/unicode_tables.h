// Character property tables generated from the Unicode Character Database
// (tools/gen_unicode_tables.py). Sorted, non-overlapping, inclusive ranges.
#pragma once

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
extern const std::span<const CaseMapping> lowercase; // simple lowercase mapping, sorted by `from`

}  // namespace velmir::text::tables
