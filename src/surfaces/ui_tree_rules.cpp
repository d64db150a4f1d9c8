#include "surfaces/ui_tree_rules.h"

#include "text/unicode.h"

namespace velmir::surfaces {

namespace {
constexpr int kWindowType = 50032;  // UIA_WindowControlTypeId
}  // namespace

bool focus_is_window_level(UiTree& tree, const UiNode& focused) {
  if (!focused) return false;
  const WindowHandle own = focused->native_window();
  if (own != 0 && tree.is_window_level(own)) return true;
  // A pane or window without a parent is the root, even when the provider gives it no
  // window handle (one that answers with an unnamed root does so).
  const int type = focused->control_type();
  return (type == control_type::Pane || type == kWindowType) && !tree.parent(focused);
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
