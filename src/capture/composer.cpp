#include "capture/composer.h"

#include "text/unicode.h"

namespace velmir::capture {

std::optional<std::string> read_composer_text(surfaces::UiTree& tree) {
  surfaces::UiNode focused = tree.focused_element();
  if (!focused) return std::nullopt;
  std::optional<std::string> got = focused->value();
  // A non-empty value is final; the text pattern is asked only without one.
  if (!got || got->empty()) got = focused->text(kComposerReadLimit);
  if (!got || got->empty()) return std::nullopt;
  // Too long to judge as a whole: better not read than judged on a cut text.
  if (text::scalar_count(*got) > kComposerReadLimit) return std::nullopt;
  return got;
}

}  // namespace velmir::capture
