#include "surfaces/ui_tree_rules.h"

#include "text/unicode.h"

namespace velmir::surfaces {

bool focus_is_window_level(UiTree& tree, const UiNode& focused) {
  if (!focused) return false;
  const WindowHandle own = focused->native_window();
  return own != 0 && tree.is_window_level(own);
}

UiNode focused_control(UiTree& tree) {
  UiNode focused = tree.focused_element();
  if (!focused || focus_is_window_level(tree, focused)) return nullptr;
  return focused;
}

bool is_password_class(std::string_view class_name) {
  return text::to_lower_ascii(text::trim(class_name)) == "passwordbox";
}

bool might_be_password(UiElement& element) {
  if (element.password_flag() != std::optional<bool>(false)) return true;
  return is_password_class(element.class_name());
}

}  // namespace velmir::surfaces
