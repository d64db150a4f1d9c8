// An in-memory UiTree for tests and fixtures: windows are roots, elements carry plain
// properties, and calls are counted so that tests can see when a cache spared a search.
// The switches below make it answer as partly as some real providers do.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "surfaces/ui_tree.h"

namespace velmir::surfaces {

struct UiProps {
  std::string name;
  std::string class_name;
  std::string automation_id;
  int control_type = 0;
  std::optional<UiRect> rect;
  std::optional<std::string> value;  // present: the element offers the value pattern
  bool read_only = false;
  std::optional<std::string> text;  // present: the element offers the text pattern
  std::optional<bool> selected;     // present: the element offers the selection pattern
  bool password = false;
  bool password_unreadable = false;  // the provider cannot say whether it is one
  WindowHandle window = 0;           // the element is this window itself
  std::string framework;

  // Chainable setters, so fixtures read UiProps().with_name("Send").with_type(...).
  UiProps with_name(std::string v) const { auto p = *this; p.name = std::move(v); return p; }
  UiProps with_class(std::string v) const { auto p = *this; p.class_name = std::move(v); return p; }
  UiProps with_id(std::string v) const { auto p = *this; p.automation_id = std::move(v); return p; }
  UiProps with_type(int v) const { auto p = *this; p.control_type = v; return p; }
  UiProps with_rect(UiRect v) const { auto p = *this; p.rect = v; return p; }
  UiProps with_value(std::string v, bool ro = false) const {
    auto p = *this;
    p.value = std::move(v);
    p.read_only = ro;
    return p;
  }
  UiProps with_text(std::string v) const { auto p = *this; p.text = std::move(v); return p; }
  UiProps with_selected(bool v) const { auto p = *this; p.selected = v; return p; }
  UiProps with_password() const { auto p = *this; p.password = true; return p; }
  UiProps with_window(WindowHandle v) const { auto p = *this; p.window = v; return p; }
  UiProps with_framework(std::string v) const { auto p = *this; p.framework = std::move(v); return p; }
};

class MemoryElement final : public UiElement {
 public:
  explicit MemoryElement(UiProps p) : props(std::move(p)) {}

  std::string name() override { return props.name; }
  std::string class_name() override { return props.class_name; }
  std::string automation_id() override { return props.automation_id; }
  int control_type() override { return props.control_type; }
  std::optional<UiRect> bounding_rectangle() override { return props.rect; }
  std::optional<std::string> value() override { return props.value; }
  std::optional<bool> value_is_read_only() override;
  bool set_value(std::string_view text) override;
  std::optional<std::string> text(std::size_t max_length) override;
  std::optional<bool> is_selected() override { return props.selected; }
  bool is_password() override { return props.password; }
  std::optional<bool> password_flag() override {
    if (props.password_unreadable) return std::nullopt;
    return props.password;
  }
  WindowHandle native_window() override { return props.window; }
  std::string framework_id() override { return props.framework; }

  UiProps props;
  // Called after each value the element accepted, for fixtures that watch what is written.
  std::function<void(const std::string&)> on_set;
  std::weak_ptr<MemoryElement> parent;
  std::vector<std::shared_ptr<MemoryElement>> children;
};

class MemoryUiTree final : public UiTree {
 public:
  std::shared_ptr<MemoryElement> add_window(WindowHandle window, UiProps props = {});
  std::shared_ptr<MemoryElement> add(const std::shared_ptr<MemoryElement>& parent, UiProps props);
  void focus(std::shared_ptr<MemoryElement> element) { focused_ = std::move(element); }

  UiNode focused_element() override;
  UiNode element_from_window(WindowHandle window) override;
  UiNode parent(const UiNode& element) override;
  std::vector<UiNode> find_all(const UiNode& root, TreeScope scope,
                               std::optional<int> control_type) override;

  bool is_window_level(WindowHandle window) override;
  // The desktop window: an element with this native window is the desktop root.
  void set_desktop_window(WindowHandle window) { desktop_window_ = window; }

  int find_all_calls = 0;
  // Half answers: searches find nothing; there is no control-view walker.
  bool no_children = false;
  bool no_walker = false;

 private:
  std::map<WindowHandle, std::shared_ptr<MemoryElement>> windows_;
  std::shared_ptr<MemoryElement> focused_;
  WindowHandle desktop_window_ = 0;
};

}  // namespace velmir::surfaces
