// A UI Automation provider that answers every call late: each call, on the tree or on an
// element, moves a fake clock on by `delay` before the in-memory tree answers it. Put
// behind the guard (surfaces::guard_ui_tree with the same clock) it shows what a pass's
// budget bounds.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "surfaces/memory_ui_tree.h"
#include "surfaces/ui_tree.h"

namespace velmir::testing {

struct LateClock {
  surfaces::Instant now = surfaces::Instant{} + std::chrono::seconds(100);
  std::chrono::milliseconds delay{0};
  void spend() { now += delay; }
};

class LateElement final : public surfaces::UiElement {
 public:
  LateElement(surfaces::UiNode inner, LateClock& clock) : in_(std::move(inner)), c_(clock) {}
  std::string name() override { return (c_.spend(), in_->name()); }
  std::string class_name() override { return (c_.spend(), in_->class_name()); }
  std::string automation_id() override { return (c_.spend(), in_->automation_id()); }
  int control_type() override { return (c_.spend(), in_->control_type()); }
  std::optional<surfaces::UiRect> bounding_rectangle() override {
    return (c_.spend(), in_->bounding_rectangle());
  }
  std::optional<std::string> value() override { return (c_.spend(), in_->value()); }
  std::optional<bool> value_is_read_only() override { return (c_.spend(), in_->value_is_read_only()); }
  bool set_value(std::string_view t) override { return (c_.spend(), in_->set_value(t)); }
  std::optional<std::string> text(std::size_t n) override { return (c_.spend(), in_->text(n)); }
  std::optional<bool> is_selected() override { return (c_.spend(), in_->is_selected()); }
  bool is_password() override { return (c_.spend(), in_->is_password()); }
  const surfaces::UiNode& inner() const { return in_; }

 private:
  surfaces::UiNode in_;
  LateClock& c_;
};

class LateUiTree final : public surfaces::UiTree {
 public:
  explicit LateUiTree(LateClock& clock) : c_(clock) {}
  surfaces::MemoryUiTree mem;

  surfaces::UiNode focused_element() override { return wrap((c_.spend(), mem.focused_element())); }
  surfaces::UiNode element_from_window(surfaces::WindowHandle w) override {
    return wrap((c_.spend(), mem.element_from_window(w)));
  }
  surfaces::UiNode parent(const surfaces::UiNode& e) override { return wrap((c_.spend(), mem.parent(unwrap(e)))); }
  std::vector<surfaces::UiNode> find_all(const surfaces::UiNode& root, surfaces::TreeScope scope,
                                         std::optional<int> type) override {
    std::vector<surfaces::UiNode> found = (c_.spend(), mem.find_all(unwrap(root), scope, type));
    for (surfaces::UiNode& n : found) n = wrap(std::move(n));
    return found;
  }
  bool is_window_level(surfaces::WindowHandle w) override { return mem.is_window_level(w); }

 private:
  surfaces::UiNode wrap(surfaces::UiNode n) {
    return n ? std::make_shared<LateElement>(std::move(n), c_) : nullptr;
  }
  static surfaces::UiNode unwrap(const surfaces::UiNode& n) {
    if (const auto* l = dynamic_cast<const LateElement*>(n.get())) return l->inner();
    return n;
  }
  LateClock& c_;
};

}  // namespace velmir::testing
