// A send of a composer the keystroke buffer may be out of step with: held on the hook,
// judged on a reading of the composer, then let go to its own window or held back.
#include <gtest/gtest.h>

#include "capture/keys.h"

namespace velmir::capture {
namespace {

constexpr surfaces::WindowHandle kApp = 7;
const ComposerKey kKey = "claude.exe#7";

// One watched composer in front, keys typed as the text they stand for.
struct Rig {
  AgentContext ctx;
  HookEnv env;
  surfaces::WindowHandle front = kApp;
  std::string typing;
  std::vector<HeldSend> readings;   // asked for
  std::vector<HeldSend> released;   // let go
  std::vector<reporting::ReportJob> reports;
  int unread = 0;
  int notices = 0;

  Rig() {
    env.current_target = [] {
      surfaces::WatchTarget t;
      t.executable = "claude.exe";
      t.label = "Claude";
      t.window = kApp;
      return std::optional<surfaces::WatchTarget>(t);
    };
    env.foreground_window = [this] { return front; };
    env.confirm_foreground = [this] { return front; };
    env.translate = [this](const KeyPress&) { return typing; };
    env.read_composer = [this](const HeldSend& h) { readings.push_back(h); };
    env.release_send = [this](const HeldSend& h) {
      released.push_back(h);
      return true;
    };
    env.count_unread_send = [this] { ++unread; };
    env.judge.show_notice = [this](const ui::Notice&) { ++notices; };
    ctx.reporter = [this](reporting::ReportJob j) { reports.push_back(std::move(j)); };
  }
  bool type(const std::string& text) {
    bool swallowed = false;
    for (char c : text) {
      typing = std::string(1, c);
      swallowed = on_key_down(&ctx, env, {0x41}) || swallowed;
    }
    return swallowed;
  }
  bool key(std::uint32_t vk, bool ctrl = false, bool shift = false) {
    KeyPress k{vk, ctrl, shift};
    return on_key_down(&ctx, env, k);
  }
  void read(const std::optional<std::string>& text) {
    ASSERT_FALSE(readings.empty());
    on_composer_reading(&ctx, env, readings.back().id, text);
  }
};

TEST(HeldSend, OnlyEditsTheBufferCannotFollowAskForAReading) {
  struct Case {
    const char* name;
    std::uint32_t vk;
    bool ctrl, shift;
    bool reads;
  };
  const Case cases[] = {
      {"Home", 0x24, false, false, true},         {"End", 0x23, false, false, true},
      {"Left", 0x25, false, false, true},         {"Shift+Left", 0x25, false, true, true},
      {"Ctrl+Right", 0x27, true, false, true},    {"Page Up", 0x21, false, false, true},
      {"Delete", vk::Delete, false, false, true}, {"Ctrl+X", vk::X, true, false, true},
      {"Ctrl+A", vk::A, true, false, true},       {"Ctrl+Z", vk::Z, true, false, true},
      {"Ctrl+Y", vk::Y, true, false, true},       {"Escape", vk::Escape, false, false, true},
      {"Ctrl+C", 0x43, true, false, false},       {"Ctrl+Insert", vk::Insert, true, false, false},
      {"Backspace", vk::Back, false, false, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.type("hello");
    EXPECT_FALSE(rig.key(c.vk, c.ctrl, c.shift)) << c.name;  // never swallowed itself
    EXPECT_EQ(rig.key(vk::Return), c.reads) << c.name;
    EXPECT_EQ(rig.readings.size(), c.reads ? 1u : 0u) << c.name;
  }
  // Plain typing never waits: the buffer is the composer.
  Rig plain;
  plain.type("hello there");
  EXPECT_FALSE(plain.key(vk::Return));
  EXPECT_TRUE(plain.readings.empty());
  ASSERT_EQ(plain.reports.size(), 1u);
  EXPECT_EQ(plain.reports[0].text, "hello there");
  // Shift+Enter is a new line, not a send.
  Rig newline;
  newline.type("a");
  EXPECT_FALSE(newline.key(vk::Return, false, true));
  newline.type("b");
  EXPECT_EQ(newline.ctx.buffer.text_of(kKey), "a\nb");
  EXPECT_TRUE(newline.reports.empty());
}

TEST(HeldSend, TheReadingDecidesAndTheSendGoesOnlyToItsWindowStillInFront) {
  struct Case {
    const char* name;
    std::optional<std::string> reading;
    surfaces::WindowHandle front_at_reading;
    bool released;
    const char* kind;  // the report's capture kind
    const char* text;
    int unread;
  };
  const Case cases[] = {
      {"clean reading, in front", "hello world", kApp, true, "submitted", "hello world", 0},
      {"reading with a number", "my ssn is 123-45-6789", kApp, false, "blocked_before_send",
       "my ssn is 123-45-6789", 0},
      {"clean reading, another window in front", "hello world", 99, false, "submitted", "hello world", 0},
      {"no reading: judged on the buffer, text not confirmed", std::nullopt, kApp, true, "submitted",
       "[text not confirmed]", 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.type("world");
    rig.key(0x24);  // Home
    rig.type("hello ");
    EXPECT_TRUE(rig.key(vk::Return)) << c.name;
    EXPECT_TRUE(rig.reports.empty()) << c.name;  // nothing judged before the reading
    rig.front = c.front_at_reading;
    rig.read(c.reading);
    EXPECT_EQ(rig.released.size(), c.released ? 1u : 0u) << c.name;
    if (c.released) {
      EXPECT_EQ(rig.released[0].window, kApp) << c.name;
    }
    ASSERT_EQ(rig.reports.size(), 1u) << c.name;
    EXPECT_EQ(reporting::wire_name(rig.reports[0].capture), c.kind) << c.name;
    EXPECT_EQ(rig.reports[0].text, c.text) << c.name;
    EXPECT_EQ(rig.unread, c.unread) << c.name;
    // The released Enter comes back through the hook, marked, and passes unjudged.
    if (c.released) {
      KeyPress enter{vk::Return};
      enter.injected = true;
      EXPECT_FALSE(on_key_down(&rig.ctx, rig.env, enter)) << c.name;
      EXPECT_EQ(rig.reports.size(), 1u) << c.name;
    }
  }
}

TEST(HeldSend, InputMeanwhileWithdrawsItButAnotherEnterWaitsWithIt) {
  Rig rig;
  rig.type("abc");
  rig.key(vk::Escape);
  EXPECT_TRUE(rig.key(vk::Return));
  EXPECT_TRUE(rig.key(vk::Return));  // impatient: swallowed with the first
  EXPECT_EQ(rig.readings.size(), 1u);
  rig.type("d");  // the composer changes under the reading
  EXPECT_FALSE(rig.ctx.held_send.has_value());
  rig.read(std::string("abc"));  // late: dropped
  EXPECT_TRUE(rig.reports.empty());
  EXPECT_TRUE(rig.released.empty());
  // A click withdraws it too.
  EXPECT_TRUE(rig.key(vk::Return));
  EXPECT_FALSE(on_mouse_down(&rig.ctx, rig.env, MouseButton::Left, 5, 5));
  rig.read(std::string("abcd"));
  EXPECT_TRUE(rig.reports.empty());
  // Without a reader the send is judged on the buffer at once, and counted.
  rig.env.read_composer = nullptr;
  EXPECT_FALSE(rig.key(vk::Return));
  EXPECT_EQ(rig.unread, 1);
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_EQ(rig.reports[0].text, "[text not confirmed]");
}

}  // namespace
}  // namespace velmir::capture
