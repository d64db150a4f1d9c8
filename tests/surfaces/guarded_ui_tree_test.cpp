// A provider that stops answering is left alone for a while after one call ran into the
// time-out; a provider that answers is never held up.
#include <gtest/gtest.h>

#include "surfaces/guarded_ui_tree.h"
#include "surfaces/memory_ui_tree.h"

namespace velmir::surfaces {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The in-memory tree behind a provider whose every call takes `delay` of the fake clock.
struct SlowTree final : UiTree {
  MemoryUiTree mem;
  Instant* now = nullptr;
  milliseconds delay{0};
  int calls = 0;
  void spend() {
    ++calls;
    *now += delay;
  }
  UiNode focused_element() override { spend(); return mem.focused_element(); }
  UiNode element_from_window(WindowHandle w) override { spend(); return mem.element_from_window(w); }
  UiNode parent(const UiNode& e) override { spend(); return mem.parent(e); }
  std::vector<UiNode> find_all(const UiNode& root, TreeScope scope, std::optional<int> type) override {
    spend();
    return mem.find_all(root, scope, type);
  }
};

TEST(GuardedUiTree, PausesAfterACallRunsIntoTheTimeOutAndTriesAgainLater) {
  Instant now = Instant{} + seconds(100);
  auto slow = std::make_unique<SlowTree>();
  SlowTree& inner = *slow;
  inner.now = &now;
  auto w = inner.mem.add_window(9, UiProps().with_name("window"));
  auto box = inner.mem.add(w, UiProps().with_type(control_type::Edit).with_name("box"));
  inner.mem.focus(box);
  std::unique_ptr<UiTree> tree = guard_ui_tree(std::move(slow), [&] { return now; });
  const ProviderGuard* guard = provider_guard(*tree);
  ASSERT_NE(guard, nullptr);

  // Answers in time: every call goes through, elements and parents included.
  inner.delay = milliseconds(50);
  UiNode focused = tree->focused_element();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->control_type(), control_type::Edit);
  ASSERT_TRUE(tree->parent(focused));
  EXPECT_EQ(tree->parent(focused)->name(), "window");
  EXPECT_EQ(tree->find_all(tree->element_from_window(9), TreeScope::Descendants, control_type::Edit).size(), 1u);
  EXPECT_EQ(guard->slow_calls, 0u);

  // Hangs: the call that ran into the time-out keeps its answer, the next ones are spared.
  inner.delay = milliseconds(1000);
  const int before = inner.calls;
  EXPECT_TRUE(tree->focused_element());
  EXPECT_FALSE(tree->focused_element());
  EXPECT_TRUE(tree->find_all(focused, TreeScope::Descendants, std::nullopt).empty());
  EXPECT_EQ(focused->name(), "");  // elements made before share the pause
  EXPECT_EQ(inner.calls, before + 1);
  EXPECT_EQ(guard->slow_calls, 1u);

  // After the pause one call tries again; a provider that answers again is used again.
  now += ProviderGuard::kPause;
  inner.delay = milliseconds(10);
  EXPECT_TRUE(tree->focused_element());
  EXPECT_EQ(focused->name(), "box");
  EXPECT_EQ(inner.calls, before + 2);
}

TEST(GuardedUiTree, NoTreeStaysNoTree) {
  EXPECT_EQ(guard_ui_tree(nullptr, [] { return Instant{}; }), nullptr);
  MemoryUiTree plain;
  EXPECT_EQ(provider_guard(plain), nullptr);
}

// Calls that are each late but under the time-out add up: a pass stops asking once it has
// spent its budget, whatever the provider does, and the next pass asks again.
TEST(GuardedUiTree, APassOfManyLateCallsEndsWithinItsBudget) {
  Instant now = Instant{} + seconds(100);
  auto slow = std::make_unique<SlowTree>();
  SlowTree& inner = *slow;
  inner.now = &now;
  auto w = inner.mem.add_window(9);
  for (int i = 0; i < 60; ++i) inner.mem.add(w, UiProps().with_type(control_type::Button).with_name("b"));
  std::unique_ptr<UiTree> tree = guard_ui_tree(std::move(slow), [&] { return now; });
  inner.delay = milliseconds(300);

  const Instant started = now;
  start_ui_pass(tree.get());
  const UiNode root = tree->element_from_window(9);
  int answered = 0;
  for (const UiNode& b : tree->find_all(root, TreeScope::Children, std::nullopt)) {
    if (tree->parent(b)) ++answered;
  }
  // The window and the search fit in the budget, one climb starts before it runs out;
  // the other 59 are not asked.
  EXPECT_EQ(answered, 1);
  EXPECT_LE(now - started, ProviderGuard::kPassBudget + inner.delay);
  EXPECT_EQ(provider_guard(*tree)->slow_calls, 0u);
  EXPECT_EQ(provider_guard(*tree)->spent_passes, 1u);

  start_ui_pass(tree.get());
  EXPECT_TRUE(tree->element_from_window(9));
}

}  // namespace
}  // namespace velmir::surfaces
