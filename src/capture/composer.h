// Reading the focused composer through the UI tree.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "surfaces/ui_tree.h"

namespace velmir::capture {

// Longest composer text that is read; a longer one is not read at all.
inline constexpr std::size_t kComposerReadLimit = 8000;

// The focused element's value, or else its text (at most kComposerReadLimit characters);
// none when neither gives a non-empty text of at most that length.
std::optional<std::string> read_composer_text(surfaces::UiTree& tree);

}  // namespace velmir::capture
