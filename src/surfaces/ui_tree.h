// Other programs' user interface, as the rules that read it see it. The Win32 side adapts
// UI Automation to this interface; tests build a MemoryUiTree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "surfaces/desktop.h"

namespace velmir::surfaces {

// UI Automation control type ids, kept with their system values so that the adapter
// passes them through unchanged.
namespace control_type {
inline constexpr int Button = 50000;
inline constexpr int Edit = 50004;
inline constexpr int Image = 50006;
inline constexpr int ListItem = 50007;
inline constexpr int TabItem = 50019;
inline constexpr int Text = 50020;
inline constexpr int Custom = 50025;
inline constexpr int Group = 50026;
inline constexpr int DataItem = 50029;
inline constexpr int Document = 50030;
inline constexpr int SplitButton = 50031;
inline constexpr int Pane = 50033;
}  // namespace control_type

// Screen pixels, comparable with mouse hook points.
struct UiRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const UiRect&) const = default;
};

// One element. Reads that fail give the empty string, 0 or none: a failed call ends the
// caller's step as if nothing had been found.
class UiElement {
 public:
  virtual ~UiElement() = default;
  virtual std::string name() = 0;
  virtual std::string class_name() = 0;
  virtual std::string automation_id() = 0;
  virtual int control_type() = 0;
  virtual std::optional<UiRect> bounding_rectangle() = 0;

  // Value pattern: none when the element has no value pattern.
  virtual std::optional<std::string> value() = 0;
  virtual std::optional<bool> value_is_read_only() = 0;
  virtual bool set_value(std::string_view text) = 0;

  // Text pattern: the document range, at most max_length characters; none without the pattern.
  virtual std::optional<std::string> text(std::size_t max_length) = 0;

  // SelectionItem pattern: none without the pattern.
  virtual std::optional<bool> is_selected() = 0;

  // A field whose content the application hides (a password box).
  virtual bool is_password() = 0;
  // The same flag, none when the provider could not say: a field that might be a password
  // box is treated as one wherever its text could leave.
  virtual std::optional<bool> password_flag() { return is_password(); }

  // The window the element is drawn by when it is a window of its own (0 for an element
  // inside a window, such as a web page's text box).
  virtual WindowHandle native_window() { return 0; }
  // The UI framework that drew it ("Win32", "Chrome", "WPF", "XAML", ...), for the tree dump.
  virtual std::string framework_id() { return {}; }
};

using UiNode = std::shared_ptr<UiElement>;

enum class TreeScope { Children, Descendants };

// One thread's view of the UI tree (never shared between threads).
class UiTree {
 public:
  virtual ~UiTree() = default;
  virtual UiNode focused_element() = 0;
  virtual UiNode element_from_window(WindowHandle window) = 0;
  // The parent in the control view; nullptr at the top or on failure.
  virtual UiNode parent(const UiNode& element) = 0;
  // Elements under `root` in the given scope, in tree order, limited to one control type
  // when one is given.
  virtual std::vector<UiNode> find_all(const UiNode& root, TreeScope scope,
                                       std::optional<int> control_type) = 0;
  // Whether `window` is the desktop or a top-level window: an element that is such a window
  // itself is not a control that has the focus, whatever the provider says.
  virtual bool is_window_level(WindowHandle /*window*/) { return false; }
};

}  // namespace velmir::surfaces
