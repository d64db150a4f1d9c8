// The text the detectors judge, when it differs from the text they were given: lookalike
// separators read as the ones they imitate, or letters case-folded for the keywords. Each
// byte of the view remembers the character of the original it came from, so findings are
// mapped back to byte spans of the original text (which is what redaction replaces).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::judgement {

struct TextView {
  std::string text;
  // Per byte of `text`: the original span of the character it came from.
  std::vector<std::uint32_t> from_start, from_end;

  // The original span of view bytes [start, end), end > start.
  std::size_t original_start(std::size_t start) const { return from_start[start]; }
  std::size_t original_end(std::size_t end) const { return from_end[end - 1]; }
};

// The text with Unicode space separators (Zs) read as a blank, dash punctuation (Pd) as a
// hyphen-minus and format characters (Cf: zero-width spaces, joiners, soft hyphens,
// direction marks) removed. None when the text holds no such character other than the
// blank and the hyphen-minus themselves: then it is judged exactly as given.
std::optional<TextView> fold_separators(std::string_view text);

// `base` (a view, or an original text with the identity map when `map` is null) with every
// character replaced by its simple case folding; the map goes back to the original text.
// Bytes that are not UTF-8 stay as they are.
TextView fold_case(std::string_view text, const TextView* map);

// Whether the text has a byte of a character beyond ASCII.
bool has_non_ascii(std::string_view text) noexcept;

}  // namespace velmir::judgement
