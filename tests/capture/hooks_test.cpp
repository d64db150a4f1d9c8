// Key classification, the slots the composer watch publishes into, and the hook steps that
// scripts cannot reach (tab switches, by-title targets).
#include <gtest/gtest.h>

#include "capture/attachments.h"
#include "capture/composer.h"
#include "capture/foreground.h"
#include "capture/keys.h"
#include "capture/slots.h"
#include "surfaces/memory_ui_tree.h"

namespace velmir::capture {
namespace {

using std::chrono::milliseconds;

TEST(Keys, ClassificationInTheHooksOrder) {
  struct Case {
    std::uint32_t vk;
    bool ctrl, shift;
    KeyClass expected;
  };
  const Case cases[] = {
      {vk::V, true, false, KeyClass::Paste},
      {vk::V, true, true, KeyClass::Paste},
      {vk::V, false, true, KeyClass::Character},
      {vk::Insert, false, true, KeyClass::Paste},
      {vk::Insert, true, true, KeyClass::Paste},  // Ctrl+Shift+Insert
      {vk::Insert, true, false, KeyClass::Chord},  // Ctrl+Insert copies
      {vk::Insert, false, false, KeyClass::Edit},  // overtype
      {vk::Back, true, false, KeyClass::Backspace},  // Ctrl+Backspace: one character
      {vk::Return, true, false, KeyClass::Enter},
      {vk::Return, false, true, KeyClass::Enter},
      {vk::Escape, false, false, KeyClass::Escape},
      {0x41, true, false, KeyClass::Edit},  // Ctrl+A selects everything
      {0x45, true, false, KeyClass::Chord},  // AltGr characters
      {0x43, true, false, KeyClass::Chord},  // Ctrl+C
      {0x41, false, true, KeyClass::Character},
      {vk::Tab, true, false, KeyClass::Chord},
      {vk::Delete, false, false, KeyClass::Edit},
      {vk::Delete, false, true, KeyClass::Edit},  // Shift+Delete cuts
      {vk::X, true, false, KeyClass::Edit},
      {0x21, false, false, KeyClass::Edit},  // Page Up
      {0x24, false, false, KeyClass::Edit},  // Home
      {0x25, true, true, KeyClass::Edit},    // Ctrl+Shift+Left selects a word
      {0x28, false, false, KeyClass::Edit},  // Down
      {vk::Z, true, false, KeyClass::Undo},
      {vk::Z, true, true, KeyClass::Undo},  // Ctrl+Shift+Z redoes
      {vk::Y, true, false, KeyClass::Undo},
      {vk::Z, false, false, KeyClass::Character},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_key(c.vk, c.ctrl, c.shift), c.expected)
        << std::hex << c.vk << " ctrl " << c.ctrl << " shift " << c.shift;
  }
}

TEST(Keys, TabSwitchChords) {
  struct Case {
    std::uint32_t vk;
    bool ctrl, alt, expected;
  };
  const Case cases[] = {
      {vk::Tab, true, false, true},  {vk::Tab, true, true, true},   {vk::Tab, false, false, false},
      {0x33, true, true, true},      {0x31, true, true, true},      {0x39, true, true, true},
      {0x30, true, true, false},     {0x33, false, true, false},    {0x33, true, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_tab_switch_chord(c.vk, c.ctrl, c.alt), c.expected) << std::hex << c.vk;
  }
}

TEST(Keys, TranslationStateCarriesModifiersHeldAndLocksToggled) {
  // Held keys carry the high bit, toggles the low bit, as the system's key state does.
  auto s = translation_key_state(true, false, {true, true, true});
  EXPECT_EQ(s[vk::Shift], 0x80);
  EXPECT_EQ(s[vk::Control], 0);
  EXPECT_EQ(s[vk::Capital], 0x01);
  EXPECT_EQ(s[vk::NumLock], 0x01);
  EXPECT_EQ(s[vk::Scroll], 0x01);
  // Each toggle on its own key, and nothing else set.
  const LockToggles one_each[] = {{true, false, false}, {false, true, false}, {false, false, true}};
  const std::uint32_t keys[] = {vk::Capital, vk::NumLock, vk::Scroll};
  for (int i = 0; i < 3; ++i) {
    const auto t = translation_key_state(false, true, one_each[i]);
    int set = 0;
    for (auto b : t) set += b != 0;
    EXPECT_EQ(set, 2) << i;
    EXPECT_EQ(t[keys[i]], 0x01) << i;
    EXPECT_EQ(t[vk::Control], 0x80) << i;
  }
}

TEST(Keys, ComposerKeyNamesProgramWindowAndTitleSession) {
  surfaces::WatchTarget t;
  t.executable = "windowsterminal.exe";
  t.label = "Windows Terminal \u00B7 claude";
  t.window = static_cast<surfaces::WindowHandle>(-66050);  // handles print as signed numbers
  t.session = 4242;
  EXPECT_EQ(hook_context(t),
            (HookContext{"windowsterminal.exe#-66050", "windowsterminal.exe", t.label}));
  t.found_by_title = true;
  EXPECT_EQ(hook_context(t).key, "windowsterminal.exe#-66050:4242");
}

TEST(Slots, TargetGoesStaleAfterOneAndAHalfSeconds) {
  const Instant t0 = Instant{} + std::chrono::hours(1);
  TargetSlot slot;
  auto running = [](surfaces::ProcessId) { return true; };
  EXPECT_FALSE(slot.current_target(t0, 0, running));
  surfaces::WatchTarget t;
  t.executable = "chatgpt.exe";
  slot.publish_target(t, t0);
  struct Case {
    int after_ms;
    bool fresh;
  };
  for (const Case& c : {Case{0, true}, Case{1400, true}, Case{1500, true}, Case{1501, false},
                        Case{1600, false}}) {
    EXPECT_EQ(slot.current_target(t0 + milliseconds(c.after_ms), 0, running).has_value(), c.fresh)
        << c.after_ms;
  }
  slot.publish_target(std::nullopt, t0);
  EXPECT_FALSE(slot.current_target(t0, 0, running));
}

TEST(Slots, TitleTargetsEndWithTheirTabAndTerminalTargetsWithTheirTool) {
  const Instant t0{};
  TargetSlot slot;
  surfaces::WatchTarget t;
  t.found_by_title = true;
  t.tab_switch_mark = 7;
  t.ai_tool_processes = {100, 200};
  slot.publish_target(t, t0);
  std::vector<surfaces::ProcessId> asked;
  auto all_running = [&](surfaces::ProcessId p) {
    asked.push_back(p);
    return true;
  };
  EXPECT_TRUE(slot.current_target(t0, 7, all_running));
  EXPECT_EQ(asked, (std::vector<surfaces::ProcessId>{100, 200}));
  EXPECT_FALSE(slot.current_target(t0, 8, all_running));
  EXPECT_FALSE(slot.current_target(t0, 7, [](surfaces::ProcessId p) { return p != 200; }));
  // A direct result does not care about tab switches.
  t.found_by_title = false;
  slot.publish_target(t, t0);
  EXPECT_TRUE(slot.current_target(t0, 8, all_running));
}

TEST(Slots, SendButtonsHitHalfOpenRectanglesWhileFresh) {
  const Instant t0{};
  SendButtonSlot slot;
  EXPECT_FALSE(slot.on_send_button(5, 5, t0));
  slot.publish_send_buttons({{10, 10, 20, 20}, {30, 10, 40, 20}}, t0);
  struct Case {
    int x, y, after_ms;
    bool hit;
  };
  const Case cases[] = {
      {10, 10, 0, true},   {19, 19, 0, true},   {20, 15, 0, false}, {15, 20, 0, false},
      {9, 15, 0, false},   {35, 15, 0, true},   {25, 15, 0, false}, {15, 15, 1400, true},
      {15, 15, 1500, true}, {15, 15, 1600, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slot.on_send_button(c.x, c.y, t0 + milliseconds(c.after_ms)), c.hit)
        << c.x << "," << c.y << " +" << c.after_ms;
  }
  slot.clear_send_buttons();
  EXPECT_FALSE(slot.on_send_button(15, 15, t0));
}

TEST(Slots, MailboxKeepsOnlyTheNewestTextAndHandsItOverOnce) {
  ComposerMailbox box;
  EXPECT_FALSE(box.take());
  box.put("chatgpt.exe", "first");
  box.put("claude.exe", "second");
  EXPECT_EQ(box.take(), (ComposerMailbox::Letter{"claude.exe", "second", ""}));
  EXPECT_FALSE(box.take());
}

TEST(Hooks, TabSwitchesAreCountedBeforeTheKeyIsJudgedButNotInCredentialPrompts) {
  TabSwitches tabs;
  HookEnv env;
  env.tab_switches = &tabs;
  bool credential = false;
  env.is_credential_prompt = [&] { return credential; };
  AgentContext ctx;
  // No target: the chord is still a tab switch.
  EXPECT_FALSE(on_key_down(&ctx, env, {vk::Tab, true, false, false}));
  EXPECT_FALSE(on_key_down(nullptr, env, {0x33, true, false, true}));
  EXPECT_FALSE(on_key_down(&ctx, env, {0x33, false, false, true}));  // Alt+3 alone
  EXPECT_EQ(tabs.count.load(), 2u);
  EXPECT_EQ(tabs.switched.load(), 1u);
  EXPECT_EQ(tabs.wake.load(), 2u);
  credential = true;
  EXPECT_FALSE(on_key_down(&ctx, env, {vk::Tab, true, false, false}));
  EXPECT_EQ(tabs.count.load(), 2u);
}

TEST(Hooks, NoContextOrNoTargetLetsEverythingThrough) {
  HookEnv env;
  int translated = 0;
  env.translate = [&](const KeyPress&) {
    ++translated;
    return std::string("x");
  };
  env.clipboard_text = [] { return std::string("4111111111111111"); };
  env.on_send_button = [](std::int32_t, std::int32_t) { return true; };
  AgentContext ctx;
  for (AgentContext* c : {static_cast<AgentContext*>(nullptr), &ctx}) {
    EXPECT_FALSE(on_key_down(c, env, {0x41}));
    EXPECT_FALSE(on_key_down(c, env, {vk::V, true}));
    EXPECT_FALSE(on_mouse_down(c, env, MouseButton::Left, 1, 1));
    EXPECT_FALSE(on_mouse_down(c, env, MouseButton::Middle, 1, 1));
  }
  EXPECT_EQ(translated, 0);
  EXPECT_TRUE(ctx.buffer.recent().empty());
}

TEST(Composer, ReadsTheValueElseTheTextWithinTheLimit) {
  struct Case {
    std::optional<std::string> value, text;
    std::optional<std::string> expected;
  };
  const std::string limit(kComposerReadLimit, 'v');
  const Case cases[] = {
      {"typed", "ignored", "typed"},
      {"", "from text", "from text"},
      {std::nullopt, "from text", "from text"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {limit, std::nullopt, limit},
      {limit + "v", "short", std::nullopt},  // a long value is final and too long
      {std::nullopt, limit + "tail", limit},  // the text pattern reads up to the limit
  };
  for (const auto& c : cases) {
    surfaces::MemoryUiTree tree;
    auto w = tree.add_window(1);
    surfaces::UiProps props;
    props.value = c.value;
    props.text = c.text;
    auto e = tree.add(w, props);
    tree.focus(e);
    EXPECT_EQ(read_composer_text(tree), c.expected);
  }
  surfaces::MemoryUiTree empty;
  EXPECT_EQ(read_composer_text(empty), std::nullopt);
}

TEST(Attachments, MimeTypeByTheLastExtension) {
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"report.PDF", "application/pdf"},
      {"C:\\Users\\a\\notes.v2.md", "text/markdown"},
      {"archive.tar.gz", std::nullopt},
      {"slides.pptx",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"photo.JPEG", "image/jpeg"},
      {"server.log", "text/plain"},
      {".pdf", std::nullopt},
      {"dir.pdf/readme", std::nullopt},
      {"noext", std::nullopt},
      {"trailing.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.name), c.expected) << c.name;
}

TEST(Foreground, TheFollowedWindowAnswersOnlyWhileEventsArriveAndTheSystemAgreedSinceTheLastChange) {
  using surfaces::WindowHandle;
  const surfaces::Instant t0{};
  auto at = [&](int ms) { return t0 + milliseconds(ms); };
  ForegroundFollower f;
  EXPECT_EQ(f.trusted(at(0)), std::nullopt);  // nothing known yet
  f.confirmed(7, at(0));
  EXPECT_EQ(f.trusted(at(500)), std::nullopt);  // no foreground event seen yet: always ask
  f.followed(7, at(500));
  EXPECT_EQ(f.trusted(at(700)), std::nullopt);  // a change the system has not agreed to since
  f.confirmed(7, at(550));
  EXPECT_EQ(f.trusted(at(700)), std::nullopt);  // agreed too soon: more of the burst may come
  f.confirmed(7, at(600));
  EXPECT_EQ(f.trusted(at(700)), WindowHandle{7});
  EXPECT_EQ(f.trusted(at(1599)), WindowHandle{7});
  EXPECT_EQ(f.trusted(at(1600)), std::nullopt);  // too long since the system last said so

  struct Case {
    const char* what;
    void (*act)(ForegroundFollower&, surfaces::Instant);
    std::optional<WindowHandle> right_after;
    WindowHandle system;  // what the system says when asked 200 ms later
  };
  const Case cases[] = {
      {"a foreground event", [](ForegroundFollower& g, surfaces::Instant n) { g.followed(9, n); }, std::nullopt, 9},
      {"a press that may move the front", [](ForegroundFollower& g, surfaces::Instant n) { g.may_move(n); },
       std::nullopt, 7},
      {"a confirmation that disagrees", [](ForegroundFollower& g, surfaces::Instant n) { g.confirmed(9, n); },
       std::nullopt, 9},
      {"a confirmation that agrees", [](ForegroundFollower& g, surfaces::Instant n) { g.confirmed(7, n); },
       WindowHandle{7}, 7},
  };
  for (const auto& c : cases) {
    ForegroundFollower g;
    g.followed(7, at(0));
    g.confirmed(7, at(100));
    ASSERT_EQ(g.trusted(at(200)), WindowHandle{7});
    c.act(g, at(500));
    EXPECT_EQ(g.trusted(at(510)), c.right_after) << c.what;
    EXPECT_EQ(g.trusted(at(700)), c.right_after) << c.what << ": only the system settles it";
    g.confirmed(c.system, at(700));
    EXPECT_EQ(g.trusted(at(710)), c.system) << c.what;
  }
}

TEST(Foreground, KeysThatMayMoveTheFrontWindow) {
  for (std::uint32_t k : {vk::Menu, 0xA4u, 0xA5u, 0x5Bu, 0x5Cu, vk::Return, vk::Escape}) {
    EXPECT_TRUE(may_move_foreground(k)) << std::hex << k;
  }
  for (std::uint32_t k : {0x41u, vk::Tab, vk::Control, vk::Shift, vk::Back, vk::V}) {
    EXPECT_FALSE(may_move_foreground(k)) << std::hex << k;
  }
}

}  // namespace
}  // namespace velmir::capture
