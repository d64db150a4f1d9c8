/*
 * Wraps a UiTree and every element it hands out so that each provider call first asks one shared
 * ProviderGuard whether to answer at once with an empty value, and is otherwise timed and reported
 * back to it. The tree and all its elements hold the same guard, so one slow call anywhere pauses
 * them all, and start_pass sets a budget that every later call is checked against. Elements passed
 * back into the tree are unwrapped to the provider's own before forwarding, and returned ones are
 * wrapped again. The free functions find the guard behind a tree by its dynamic type and do
 * nothing for other trees.
 */
#include "surfaces/guarded_ui_tree.h"

#include <utility>

namespace velmir::surfaces {

void ProviderGuard::start_pass() {
  // The budget runs from now: with kPassBudget at 800 ms, a pass started at t=0 answers normally
  // until a skipping() check at or after t=800 ms. Clearing pass_spent ends the skipping of an
  // earlier spent pass.
  pass_ends = clock() + kPassBudget;
  pass_spent = false;
}

bool ProviderGuard::skipping() {
  // A spent pass stays spent without reading the clock again, so spent_passes counts each pass at
  // most once.
  if (pass_spent) return true;
  // Outside a pass pass_ends is empty, so there is no budget and only the pause applies.
  if (pass_ends && clock() >= *pass_ends) {
    ++spent_passes;
    pass_spent = true;
    return true;
  }
  // The pause lifts at the first check at or after paused_until. That call runs, and if it is slow
  // again, finished() pauses for another kPause.
  if (!paused) return false;
  if (clock() < paused_until) return true;
  paused = false;
  return false;
}

void ProviderGuard::finished(Instant started) {
  const Instant now = clock();
  // Only this call's duration counts. A call started at t=0 that returns at 950 ms reaches
  // kSlowCall, so calls are skipped until 10.95 s. A call of 899 ms changes nothing.
  if (now - started < kSlowCall) return;
  ++slow_calls;
  paused = true;
  paused_until = now + kPause;
}

namespace {

// Runs one call through the guard: skipped while paused, timed otherwise. A slow call
// keeps its answer; only the calls after it are spared.
template <class F, class R>
R guarded(ProviderGuard& g, F&& f, R none) {
  // A skipped call never reaches the provider. It is counted so that readers can compare
  // skipped_calls before and after a pass.
  if (g.skipping()) {
    ++g.skipped_calls;
    return none;
  }
  const Instant started = g.clock();
  R r = std::forward<F>(f)();
  g.finished(started);
  return r;
}

// When the guard skips, each override returns its type's empty value: an empty string, 0, nullopt,
// false or window 0.
class GuardedElement final : public UiElement {
 public:
  GuardedElement(UiNode inner, std::shared_ptr<ProviderGuard> guard)
      : inner_(std::move(inner)), guard_(std::move(guard)) {}

  std::string name() override { return guarded(*guard_, [&] { return inner_->name(); }, std::string()); }
  std::string class_name() override {
    return guarded(*guard_, [&] { return inner_->class_name(); }, std::string());
  }
  std::string automation_id() override {
    return guarded(*guard_, [&] { return inner_->automation_id(); }, std::string());
  }
  int control_type() override { return guarded(*guard_, [&] { return inner_->control_type(); }, 0); }
  std::optional<UiRect> bounding_rectangle() override {
    return guarded(*guard_, [&] { return inner_->bounding_rectangle(); }, std::optional<UiRect>());
  }
  std::optional<std::string> value() override {
    return guarded(*guard_, [&] { return inner_->value(); }, std::optional<std::string>());
  }
  std::optional<bool> value_is_read_only() override {
    return guarded(*guard_, [&] { return inner_->value_is_read_only(); }, std::optional<bool>());
  }
  bool set_value(std::string_view text) override {
    return guarded(*guard_, [&] { return inner_->set_value(text); }, false);
  }
  std::optional<std::string> text(std::size_t max_length) override {
    return guarded(*guard_, [&] { return inner_->text(max_length); }, std::optional<std::string>());
  }
  std::optional<bool> is_selected() override {
    return guarded(*guard_, [&] { return inner_->is_selected(); }, std::optional<bool>());
  }
  bool is_password() override { return guarded(*guard_, [&] { return inner_->is_password(); }, false); }
  // Skipped, it cannot say: readers then treat the field as a password box.
  std::optional<bool> password_flag() override {
    return guarded(*guard_, [&] { return inner_->password_flag(); }, std::optional<bool>());
  }
  WindowHandle native_window() override {
    return guarded(*guard_, [&] { return inner_->native_window(); }, WindowHandle{0});
  }
  std::string framework_id() override {
    return guarded(*guard_, [&] { return inner_->framework_id(); }, std::string());
  }

  const UiNode& inner() const { return inner_; }

 private:
  UiNode inner_;
  std::shared_ptr<ProviderGuard> guard_;
};

class GuardedTree final : public UiTree {
 public:
  GuardedTree(std::unique_ptr<UiTree> inner, std::shared_ptr<ProviderGuard> guard)
      : inner_(std::move(inner)), guard_(std::move(guard)) {}

  UiNode focused_element() override {
    return wrap(guarded(*guard_, [&] { return inner_->focused_element(); }, UiNode()));
  }
  UiNode element_from_window(WindowHandle window) override {
    return wrap(guarded(*guard_, [&] { return inner_->element_from_window(window); }, UiNode()));
  }
  UiNode parent(const UiNode& element) override {
    const UiNode in = unwrap(element);
    // A null element gives null without any call, so neither the budget nor the skip count is
    // touched.
    if (!in) return nullptr;
    return wrap(guarded(*guard_, [&] { return inner_->parent(in); }, UiNode()));
  }
  std::vector<UiNode> find_all(const UiNode& root, TreeScope scope, std::optional<int> control_type) override {
    const UiNode in = unwrap(root);
    if (!in) return {};
    std::vector<UiNode> found =
        guarded(*guard_, [&] { return inner_->find_all(in, scope, control_type); }, std::vector<UiNode>());
    // Wrapping happens after the guarded call, so a skipped search gives an empty list.
    for (UiNode& n : found) n = wrap(std::move(n));
    return found;
  }

  // This call is not guarded. It neither checks the pause or budget nor is timed.
  bool is_window_level(WindowHandle window) override { return inner_->is_window_level(window); }

  const ProviderGuard& guard() const { return *guard_; }
  ProviderGuard& guard() { return *guard_; }

 private:
  UiNode wrap(UiNode n) const {
    if (!n) return n;
    return std::make_shared<GuardedElement>(std::move(n), guard_);
  }
  static UiNode unwrap(const UiNode& n) {
    if (!n) return n;
    // An element from another source is passed to the provider unchanged.
    if (const auto* g = dynamic_cast<const GuardedElement*>(n.get())) return g->inner();
    return n;
  }

  std::unique_ptr<UiTree> inner_;
  std::shared_ptr<ProviderGuard> guard_;
};

}  // namespace

std::unique_ptr<UiTree> guard_ui_tree(std::unique_ptr<UiTree> inner, std::function<Instant()> clock) {
  if (!inner) return inner;
  auto guard = std::make_shared<ProviderGuard>();
  guard->clock = std::move(clock);
  return std::make_unique<GuardedTree>(std::move(inner), std::move(guard));
}

const ProviderGuard* provider_guard(const UiTree& tree) {
  const auto* g = dynamic_cast<const GuardedTree*>(&tree);
  return g == nullptr ? nullptr : &g->guard();
}

ProviderGuard* provider_guard(UiTree& tree) {
  auto* g = dynamic_cast<GuardedTree*>(&tree);
  return g == nullptr ? nullptr : &g->guard();
}

void start_ui_pass(UiTree* tree) {
  if (tree == nullptr) return;
  if (ProviderGuard* g = provider_guard(*tree)) g->start_pass();
}

std::uint64_t skipped_ui_calls(const UiTree* tree) {
  // No tree and an unguarded tree both report 0, so a before-and-after comparison never sees skips
  // for them.
  const ProviderGuard* g = tree != nullptr ? provider_guard(*tree) : nullptr;
  return g != nullptr ? g->skipped_calls : 0;
}

UiNode unguarded(const UiNode& element) {
  if (const auto* g = dynamic_cast<const GuardedElement*>(element.get())) return g->inner();
  return element;
}

}  // namespace velmir::surfaces
