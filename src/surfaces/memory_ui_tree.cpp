/*
 * Implements the pattern calls of MemoryElement and the tree operations of MemoryUiTree over
 * elements linked by owning child pointers and weak parent pointers. An absent value or text in
 * the props means the element lacks that pattern, so the matching calls answer nullopt or false.
 */
#include "surfaces/memory_ui_tree.h"

#include <functional>

#include "text/unicode.h"

namespace velmir::surfaces {

std::optional<bool> MemoryElement::value_is_read_only() {
  if (!props.value) return std::nullopt;
  return props.read_only;
}

bool MemoryElement::set_value(std::string_view text) {
  // A rejected write leaves the value as it was and never calls on_set.
  if (!props.value || props.read_only) return false;
  props.value = std::string(text);
  if (on_set) on_set(*props.value);
  return true;
}

std::optional<std::string> MemoryElement::text(std::size_t max_length) {
  if (!props.text) return std::nullopt;
  std::string out;
  std::size_t pos = 0, count = 0;
  const std::string& t = *props.text;
  // max_length counts code points, not bytes. With text "héllo" and max_length 2 the result is
  // "hé", three bytes long. A max_length of 0 gives an empty string, not nullopt.
  while (pos < t.size() && count < max_length) {
    const auto d = text::decode_utf8(t, pos);
    out.append(t, pos, d.len);
    pos += d.len;
    ++count;
  }
  return out;
}

std::shared_ptr<MemoryElement> MemoryUiTree::add_window(WindowHandle window, UiProps props) {
  auto e = std::make_shared<MemoryElement>(std::move(props));
  windows_[window] = e;
  return e;
}

bool MemoryUiTree::is_window_level(WindowHandle window) {
  if (window == 0) return false;
  return window == desktop_window_ || windows_.contains(window);
}

std::shared_ptr<MemoryElement> MemoryUiTree::add(const std::shared_ptr<MemoryElement>& parent,
                                                 UiProps props) {
  auto e = std::make_shared<MemoryElement>(std::move(props));
  // The parent link is weak, so parent() gives null once nothing else holds the parent.
  e->parent = parent;
  parent->children.push_back(e);
  return e;
}

UiNode MemoryUiTree::focused_element() { return focused_; }

UiNode MemoryUiTree::element_from_window(WindowHandle window) {
  const auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second;
}

UiNode MemoryUiTree::parent(const UiNode& element) {
  if (no_walker) return nullptr;
  const auto* e = dynamic_cast<MemoryElement*>(element.get());
  return e == nullptr ? nullptr : e->parent.lock();
}

std::vector<UiNode> MemoryUiTree::find_all(const UiNode& root, TreeScope scope,
                                           std::optional<int> control_type) {
  // Counted before the switches are checked, so searches that are made to find nothing still
  // count.
  ++find_all_calls;
  std::vector<UiNode> out;
  if (no_children) return out;
  const auto* r = dynamic_cast<MemoryElement*>(root.get());
  if (r == nullptr) return out;
  std::function<void(const MemoryElement&)> walk = [&](const MemoryElement& e) {
    for (const auto& c : e.children) {
      if (!control_type || c->props.control_type == *control_type) out.push_back(c);
      // Descendants walks depth-first in pre-order, and any other scope lists only direct
      // children. A child that fails the type filter is still walked into.
      if (scope == TreeScope::Descendants) walk(*c);
    }
  };
  walk(*r);
  return out;
}

}  // namespace velmir::surfaces
