/*
 * Builds the agent's log lines as plain strings; nothing here writes them.
 */
#include "os/console.h"

#include "text/unicode.h"

namespace velmir::os {
namespace {

constexpr std::size_t kLabelColumns = 12;
// Thirteen blanks: the 12-column label field plus the blank after it, so notes line up with the
// details.
constexpr std::string_view kNoteIndent = "             ";  // under the details, column 14

std::string_view mark_text(Mark mark) {
  switch (mark) {
    case Mark::failed: return "\u2717 ";
    case Mark::note: return "\u00b7 ";
    case Mark::result: return "\u2192 ";
  }
  // Reached only for a value outside the enum.
  return "";
}

}  // namespace

std::string event_line(std::string_view label, std::string_view details) {
  return text::pad_right(label, kLabelColumns) + " " + std::string(details) + "\n";
}

std::string note_line(std::string_view text) { return std::string(kNoteIndent) + std::string(text) + "\n"; }

std::string note_line(Mark mark, std::string_view text) {
  return std::string(kNoteIndent) + std::string(mark_text(mark)) + std::string(text) + "\n";
}

}  // namespace velmir::os
