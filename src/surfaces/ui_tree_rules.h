// Reading a UI tree whose provider answers partly, wrongly or not at all. A provider may
// name the desktop or a whole window as the focus, give a password box's text as its
// name, or find no children; the rules here decide what such an answer is worth, so that
// every reader of the tree falls back the same way.
#pragma once

#include <string_view>

#include "surfaces/ui_tree.h"

namespace velmir::surfaces {

// The focused control, or nullptr when there is none or the provider names the desktop
// or a top-level window itself as the focus: a window is not a composer, and searching
// below it would search the whole window (or the whole desktop).
UiNode focused_control(UiTree& tree);

// Whether the focus is "unknown": an element is focused but it is the desktop or a window.
bool focus_is_window_level(UiTree& tree, const UiNode& focused);

// Class names of password boxes in frameworks that do not always set IsPassword on them.
// WPF's and XAML's PasswordBox, from their public control class names; unverified on a
// real machine.
bool is_password_class(std::string_view class_name);

// A field that is, or might be, a password box: IsPassword set, IsPassword unreadable, or
// a password class. Nothing read from such an element (its name included, which some
// providers fill with the field's text) may leave as text.
bool might_be_password(UiElement& element);

}  // namespace velmir::surfaces
