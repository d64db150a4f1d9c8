// A UI tree that stops asking a provider that has stopped answering. Every UI Automation
// call is bounded by the platform's time-out, but a hung provider makes every call of a
// composer-watch pass wait that long, and a pass of several such calls outlives the target
// it published: the hooks would then judge nothing. Once one call runs into the time-out,
// every call answers "nothing" at once for a while, and the watch goes on as it does
// without UI Automation; after the pause one call tries again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "surfaces/desktop.h"
#include "surfaces/ui_tree.h"

namespace velmir::surfaces {

struct ProviderGuard {
  // A call this long ran into the provider's time-out (the adapter's is 1 s).
  static constexpr std::chrono::milliseconds kSlowCall{900};
  // How long a provider that timed out is left alone.
  static constexpr std::chrono::seconds kPause{10};

  // What one watch pass or one probe reading may spend on the provider in all. Calls after
  // that answer "nothing" until the next pass, so a pass of many slow calls (sixty buttons,
  // each a little late) still ends within this and one call's time-out.
  static constexpr std::chrono::milliseconds kPassBudget{800};

  std::function<Instant()> clock;
  Instant paused_until{};
  bool paused = false;
  std::optional<Instant> pass_ends;  // none outside a pass: no budget
  bool pass_spent = false;
  std::uint64_t slow_calls = 0;     // calls that ran into the time-out, for measurements
  std::uint64_t spent_passes = 0;   // passes that used up their budget
  std::uint64_t skipped_calls = 0;  // calls answered with "nothing" while paused or spent

  // A new pass begins now.
  void start_pass();
  // True while calls are to be answered with "nothing".
  bool skipping();
  // After a call that started at `started`.
  void finished(Instant started);
};

// Takes `inner` over; null stays null. `clock` is monotonic.
std::unique_ptr<UiTree> guard_ui_tree(std::unique_ptr<UiTree> inner, std::function<Instant()> clock);
// The guard of a tree made by guard_ui_tree; nullptr for any other tree.
const ProviderGuard* provider_guard(const UiTree& tree);
ProviderGuard* provider_guard(UiTree& tree);
// Starts a pass on a guarded tree; does nothing for any other tree (or none).
void start_ui_pass(UiTree* tree);
// The calls the guard of `tree` has answered with "nothing" so far (0 for any other tree
// or none): a reader that must not act on a partial answer compares it before and after.
std::uint64_t skipped_ui_calls(const UiTree* tree);
// The provider's own element behind an element of a guarded tree; any other is itself.
UiNode unguarded(const UiNode& element);

}  // namespace velmir::surfaces
