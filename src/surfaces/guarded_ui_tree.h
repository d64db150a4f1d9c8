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

#include "surfaces/desktop.h"
#include "surfaces/ui_tree.h"

namespace velmir::surfaces {

struct ProviderGuard {
  // A call this long ran into the provider's time-out (the adapter's is 1 s).
  static constexpr std::chrono::milliseconds kSlowCall{900};
  // How long a provider that timed out is left alone.
  static constexpr std::chrono::seconds kPause{10};

  std::function<Instant()> clock;
  Instant paused_until{};
  bool paused = false;
  std::uint64_t slow_calls = 0;  // calls that ran into the time-out, for measurements

  // True while calls are to be answered with "nothing".
  bool skipping();
  // After a call that started at `started`.
  void finished(Instant started);
};

// Takes `inner` over; null stays null. `clock` is monotonic.
std::unique_ptr<UiTree> guard_ui_tree(std::unique_ptr<UiTree> inner, std::function<Instant()> clock);
// The guard of a tree made by guard_ui_tree, for measurements; nullptr for any other tree.
const ProviderGuard* provider_guard(const UiTree& tree);

}  // namespace velmir::surfaces
