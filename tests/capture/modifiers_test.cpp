// Control and Shift as the keyboard hook tracks them, against recorded event streams: the
// hook's own presses and releases decide, the system's asynchronous state only confirms a
// modifier believed held (and clears one whose release the hook never saw).
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "capture/modifiers.h"

namespace velmir::capture {
namespace {

constexpr std::uint32_t kCtrl = 0x11, kLCtrl = 0xA2, kRCtrl = 0xA3, kShift = 0x10, kLShift = 0xA0, kV = 0x56;

struct Event {
  std::uint32_t vk;
  bool down;
};

// The system's asynchronous state as it stood before each event: what the hook was told.
struct AsyncState {
  std::set<std::uint32_t> held;
  int asked = 0;
  ModifierKeys::HeldNow query() {
    return [this](std::uint32_t vk) {
      ++asked;
      // A left or right key down holds the generic one too.
      if (vk == kCtrl) return held.count(kLCtrl) + held.count(kRCtrl) + held.count(kCtrl) > 0;
      if (vk == kShift) return held.count(kLShift) + held.count(kShift) > 0;
      return held.count(vk) > 0;
    };
  }
};

struct Seen {
  bool ctrl, shift;
  bool operator==(const Seen&) const = default;
};

// Replays the stream as the hook does: on each key press the modifiers are read before the
// event updates the tracking, and the system's state moves with every event it delivers.
// `lost_releases` are releases the system made without the hook seeing them.
std::vector<Seen> replay(const std::vector<Event>& events, const std::set<std::size_t>& lost = {}) {
  AsyncState sys;
  ModifierKeys mods;
  mods.reset(sys.query());
  std::vector<Seen> seen;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (lost.count(i) == 0) {
      if (e.down && e.vk != kCtrl && e.vk != kLCtrl && e.vk != kRCtrl && e.vk != kShift && e.vk != kLShift) {
        const auto q = sys.query();
        const bool ctrl = mods.ctrl(q);
        seen.push_back({ctrl, mods.shift(q)});
      }
      mods.on_event(e.vk, e.down);
    }
    if (e.down) {
      sys.held.insert(e.vk);
    } else {
      sys.held.erase(e.vk);
    }
  }
  return seen;
}

TEST(ModifierKeys, RecordedStreams) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::set<std::size_t> lost;
    std::vector<Seen> want;
  };
  const std::vector<Case> cases = {
      {"Ctrl+V with the left key", {{kLCtrl, true}, {kV, true}, {kV, false}, {kLCtrl, false}, {kV, true}}, {},
       {{true, false}, {false, false}}},
      {"either Ctrl key, released in the other order",
       {{kLCtrl, true}, {kRCtrl, true}, {kLCtrl, false}, {kV, true}, {kRCtrl, false}, {kV, true}}, {},
       {{true, false}, {false, false}}},
      {"Shift held across keys", {{kLShift, true}, {kV, true}, {kV, true}, {kLShift, false}, {kV, true}}, {},
       {{false, true}, {false, true}, {false, false}}},
      // The secure desktop takes the release: the hook still believes Ctrl held, the system
      // does not, and the next key is typing.
      {"a release the hook never saw", {{kLCtrl, true}, {kV, true}, {kLCtrl, false}, {kV, true}}, {2},
       {{true, false}, {false, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(replay(c.events, c.lost), c.want) << c.what;
}

TEST(ModifierKeys, AsksTheSystemOnlyForAModifierBelievedHeld) {
  AsyncState sys;
  ModifierKeys mods;
  mods.reset(sys.query());
  const int at_start = sys.asked;
  EXPECT_FALSE(mods.ctrl(sys.query()));
  EXPECT_FALSE(mods.shift(sys.query()));
  EXPECT_EQ(sys.asked, at_start);
  // Held when the hooks went in: seen from the start.
  sys.held = {kLCtrl};
  mods.reset(sys.query());
  EXPECT_TRUE(mods.ctrl(sys.query()));
}

}  // namespace
}  // namespace velmir::capture
