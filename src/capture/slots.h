// What the composer watch thread hands to the input hooks: the current watch target, the
// send buttons near the composer, the text it read from the composer, and the tab-switch
// counter the keyboard hook bumps. Each slot has its own short lock; nothing here waits
// on anything else.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "surfaces/catalog.h"
#include "surfaces/ui_tree.h"

namespace velmir::capture {

using surfaces::Instant;

// How long a published target or send-button list stays good: a little over three passes
// of the composer watch, so one slow pass does not make the hooks blind.
inline constexpr std::chrono::milliseconds kSlotLifetime{1500};

// Counts tab switches. A terminal target found by a tab's title is only good for the tab
// it was found in, and the composer watch wakes early to resolve the new tab.
struct TabSwitches {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint8_t> switched{0};  // cleared by the composer watch
  std::atomic<std::uint32_t> wake{0};     // the word the composer watch waits on
  // Wakes every waiter on `wake`; the Win32 side may put its own wake-by-address call here.
  void (*waker)(std::atomic<std::uint32_t>&) = nullptr;

  void record();
  // Wakes the composer watch for a pass now, without counting a tab switch.
  void wake_watch();
  // The composer watch's wait between passes: returns at once when a switch is flagged,
  // otherwise calls `sleep(wake, seen)`, which returns once `wake` differs from `seen` (or
  // after at most one period). `seen` is read before the flag is taken, so a switch that
  // lands in between still ends the sleep.
  void wait_for_switch(const std::function<void(std::atomic<std::uint32_t>&, std::uint32_t)>& sleep);
};

// The process's counter.
TabSwitches& tab_switches();

class TargetSlot {
 public:
  void publish_target(std::optional<surfaces::WatchTarget> target, Instant now);
  // The same, unless the target was withdrawn after `withdrawals_seen` was read: a pass
  // that looked at the screen before the focus moved to a password box must not put back
  // what the move took away.
  void publish_target(std::optional<surfaces::WatchTarget> target, Instant now,
                      std::uint64_t withdrawals_seen);
  // The focus went to a password box: no target from now until the next pass publishes.
  void withdraw();
  std::uint64_t withdrawals() const;
  // The target, unless it is stale, its tab was switched away from, or an AI tool process
  // it was found by has ended. `process_is_running` is asked only for such processes.
  std::optional<surfaces::WatchTarget> current_target(
      Instant now, std::uint64_t tab_switch_count,
      const std::function<bool(surfaces::ProcessId)>& process_is_running) const;

 private:
  mutable std::mutex mutex_;
  std::optional<surfaces::WatchTarget> target_;
  Instant published_{};
  std::uint64_t withdrawals_ = 0;
};

class SendButtonSlot {
 public:
  void publish_send_buttons(std::vector<surfaces::UiRect> rects, Instant now);
  void clear_send_buttons();
  // True when a list published at most kSlotLifetime ago holds the point
  // (left <= x < right, top <= y < bottom).
  bool on_send_button(std::int32_t x, std::int32_t y, Instant now) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<surfaces::UiRect>> rects_;
  Instant published_{};
};

// One slot: a new text replaces one the main thread has not taken yet.
class ComposerMailbox {
 public:
  struct Letter {
    std::string key;          // the composer it was read from, as the hooks key it
    std::string text;
    std::string destination;  // the label of the target it was read for
    bool operator==(const Letter&) const = default;
  };
  void put(std::string key, std::string text, std::string destination = {});
  std::optional<Letter> take();

 private:
  std::mutex mutex_;
  std::optional<Letter> letter_;
};

}  // namespace velmir::capture
