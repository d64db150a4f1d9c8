/*
 * Builds views of a text for matching, each paired with a map back to the original bytes.
 * `fold_separators` turns non-ASCII lookalike spaces into a blank and dashes into a hyphen, and
 * drops format characters. It returns none when the text needs no change, with `has_non_ascii` as
 * the fast first check. `fold_case` applies simple case folding per code point. Given an earlier
 * view as `map`, it translates each span through that view, so both steps can be chained while the
 * spans still refer to the original text.
 */
#include "judgement/text_view.h"

#include <array>
#include <bitset>
#include <cstring>
#include <memory>

#include "text/unicode.h"
#include "text/unicode_tables.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VELMIR_VIEW_SSE2 1
#endif

namespace velmir::judgement {
namespace {

enum class Sep : std::uint8_t { None, Blank, Hyphen, Drop };

Sep separator_kind(char32_t cp) {
  if (cp < 0x80) return Sep::None;  // the blank and the hyphen-minus are already themselves
  if (text::is_space_separator(cp)) return Sep::Blank;
  if (text::is_dash_punctuation(cp)) return Sep::Hyphen;
  if (text::is_format_char(cp)) return Sep::Drop;
  return Sep::None;
}

// Below U+10000 one bit per character says whether it is a lookalike separator, so texts
// in scripts written with three-byte characters are looked through at table speed.
const std::bitset<0x10000>& bmp_separators() {
  // Built once, on first use, through a thread-safe static initialiser. Ranges are cut at U+FFFF
  // and ASCII is left out, matching `is_separator`'s own early exits.
  static const auto bits = [] {
    auto b = std::make_unique<std::bitset<0x10000>>();
    for (const auto* table : {&text::tables::space_separator, &text::tables::dash_punctuation, &text::tables::format}) {
      for (const auto& r : *table) {
        for (char32_t c = r.lo; c <= r.hi && c < 0x10000; ++c) {
          if (c >= 0x80) b->set(c);
        }
      }
    }
    return b;
  }();
  return *bits;
}

bool is_separator(char32_t cp) {
  if (cp < 0x80) return false;
  if (cp < 0x10000) return bmp_separators().test(cp);
  // Above the table's range, the three property lookups decide one code point at a time.
  return separator_kind(cp) != Sep::None;
}

}  // namespace

bool has_non_ascii(std::string_view text) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
#ifdef VELMIR_VIEW_SSE2
  // Four unaligned 16-byte loads are ORed together, and the movemask gathers their top bits, so
  // any byte of 0x80 or above makes it nonzero. The 8-byte and single-byte loops then cover the
  // remainder.
  for (; i + 64 <= n; i += 64) {
    const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)); };
    const __m128i any = _mm_or_si128(_mm_or_si128(load(i), load(i + 16)), _mm_or_si128(load(i + 32), load(i + 48)));
    if (_mm_movemask_epi8(any) != 0) return true;
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, b + i, 8);
    if (w & 0x8080808080808080ull) return true;
  }
  for (; i < n; ++i) {
    if (b[i] >= 0x80) return true;
  }
  return false;
}

std::optional<TextView> fold_separators(std::string_view text) {
  // Pure ASCII needs no view, since its blanks and hyphens are already the folded forms.
  if (!has_non_ascii(text)) return std::nullopt;
  // Most texts beyond ASCII hold no lookalike separator: look before copying.
  std::size_t first = text.size();
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto d = text::decode_utf8(text, i);
    if (d.valid && is_separator(d.cp)) {
      first = i;
      break;
    }
    i += d.len;
  }
  // Without any separator the caller keeps matching the original text.
  if (first == text.size()) return std::nullopt;

  TextView v;
  v.text.reserve(text.size());
  v.from_start.reserve(text.size());
  v.from_end.reserve(text.size());
  // Every output byte records the original byte span of the character it came from. For example, a
  // three-byte space at offset 5 becomes one blank with span 5 to 8.
  const auto keep = [&](std::size_t at, std::size_t len, std::string_view bytes) {
    for (char c : bytes) {
      v.text.push_back(c);
      v.from_start.push_back(static_cast<std::uint32_t>(at));
      v.from_end.push_back(static_cast<std::uint32_t>(at + len));
    }
  };
  for (std::size_t i = 0; i < first; ++i) keep(i, 1, text.substr(i, 1));
  // Characters are kept whole (their bytes share one original span), so a finding that
  // starts or ends inside a character of the view still maps to whole characters.
  for (std::size_t i = first; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      keep(i, 1, text.substr(i, 1));
      ++i;
      continue;
    }
    const auto d = text::decode_utf8(text, i);
    const Sep kind = d.valid && is_separator(d.cp) ? separator_kind(d.cp) : Sep::None;
    switch (kind) {
      case Sep::Blank: keep(i, d.len, " "); break;
      case Sep::Hyphen: keep(i, d.len, "-"); break;
      // A dropped character emits no bytes, so the text on either side becomes adjacent in the
      // view.
      case Sep::Drop: break;
      case Sep::None: keep(i, d.len, text.substr(i, d.len)); break;
    }
    i += d.len;
  }
  return v;
}

// The folded encoding can differ in length from the input, so the spans, not the offsets, relate
// the view to its source. An invalid byte is copied unchanged.
TextView fold_case(std::string_view text, const TextView* map) {
  TextView v;
  v.text.reserve(text.size());
  v.from_start.reserve(text.size());
  v.from_end.reserve(text.size());
  std::string buf;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = text::decode_utf8(text, i);
    buf.clear();
    if (d.valid) {
      text::append_utf8(buf, text::simple_case_fold(d.cp));
    } else {
      buf.push_back(text[i]);
    }
    // With a map, the start and end are looked up separately through the earlier view, so the span
    // covers whole original characters.
    const std::size_t s = map ? map->original_start(i) : i;
    const std::size_t e = map ? map->original_end(i + d.len) : i + d.len;
    for (char c : buf) {
      v.text.push_back(c);
      v.from_start.push_back(static_cast<std::uint32_t>(s));
      v.from_end.push_back(static_cast<std::uint32_t>(e));
    }
    i += d.len;
  }
  return v;
}

}  // namespace velmir::judgement
