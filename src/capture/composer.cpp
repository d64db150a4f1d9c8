#include "capture/composer.h"

#include "surfaces/ui_tree_rules.h"
#include "text/unicode.h"

namespace velmir::capture {

std::optional<std::string> read_composer_text(surfaces::UiTree& tree) {
  // A window named as the focus is no composer; a password box is never read. Only the
  // Value and Text patterns give text: a name is a label, or on some providers the field's
  // own text, and is never taken as what was typed.
  surfaces::UiNode focused = surfaces::focused_control(tree);
  if (!focused || surfaces::might_be_password(*focused)) return std::nullopt;
  std::optional<std::string> got = focused->value();
  // A non-empty value is final; the text pattern is asked only without one.
  if (!got || got->empty()) got = focused->text(kComposerReadLimit);
  if (!got || got->empty()) return std::nullopt;
  // Too long to judge as a whole: better not read than judged on a cut text.
  if (text::scalar_count(*got) > kComposerReadLimit) return std::nullopt;
  return got;
}

}  // namespace velmir::capture
