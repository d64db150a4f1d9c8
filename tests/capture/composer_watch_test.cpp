// The composer watch's pass on a fake desktop and an in-memory UI tree: what it publishes
// for the hooks, when it tells the user that prompts are recorded, which buttons count as
// send buttons, and what text it hands to the main thread.
#include <gtest/gtest.h>

#include <map>

#include "capture/composer_watch.h"
#include "capture/keys.h"
#include "surfaces/guarded_ui_tree.h"
#include "surfaces/memory_ui_tree.h"

namespace velmir::capture {
namespace {

using std::chrono::milliseconds;
using surfaces::UiProps;
using surfaces::UiRect;

class OneAppDesktop final : public surfaces::Desktop {
 public:
  surfaces::WindowHandle foreground = 7;
  std::string executable = "chatgpt.exe";
  bool has_ui = true;
  surfaces::MemoryUiTree ui;

  surfaces::WindowHandle foreground_window() override { return foreground; }
  surfaces::ProcessId window_process_id(surfaces::WindowHandle w) override { return w ? 70 : 0; }
  std::optional<std::string> process_executable(surfaces::ProcessId) override { return executable; }
  surfaces::ProcessSnapshot process_snapshot() override { return {}; }
  std::vector<surfaces::PseudoConsole> pseudo_consoles() override { return {}; }
  surfaces::ConsoleTitles console_titles(const std::vector<surfaces::ProcessId>&) override { return {}; }
  bool extension_present(std::string_view) override { return false; }
  std::uint64_t tab_switch_count() override { return 0; }
  surfaces::UiTree* ui_tree() override { return has_ui ? (tree != nullptr ? tree : &ui) : nullptr; }
  surfaces::UiTree* tree = nullptr;  // another tree in place of `ui`
  surfaces::Integrity app = surfaces::Integrity::of(0x2000);
  surfaces::Integrity process_integrity(surfaces::ProcessId) override { return app; }
  surfaces::Integrity own_integrity() override { return surfaces::Integrity::of(0x2000); }
  bool password_box = false;
  bool focus_is_password_box(surfaces::WindowHandle) override { return password_box; }
};

struct Rig {
  OneAppDesktop desktop;
  TargetSlot targets;
  SendButtonSlot buttons;
  ComposerMailbox mailbox;
  std::string fg_class = "Chrome_WidgetWin_1";
  std::vector<ui::Notice> notices;
  int posts = 0;
  reporting::CoverageFeed* coverage = nullptr;
  surfaces::Instant t0 = surfaces::Instant{} + std::chrono::hours(1);

  ComposerWatch watch() {
    ComposerWatchEnv env;
    env.desktop = &desktop;
    env.targets = &targets;
    env.buttons = &buttons;
    env.mailbox = &mailbox;
    env.foreground_class = [this] { return fg_class; };
    env.show_notice = [this](const ui::Notice& n) { notices.push_back(n); };
    env.post_composer_text = [this] { ++posts; };
    env.coverage = coverage;
    return ComposerWatch(env);
  }
  std::optional<surfaces::WatchTarget> target(surfaces::Instant now) {
    return targets.current_target(now, 0, [](surfaces::ProcessId) { return true; });
  }
  std::shared_ptr<surfaces::MemoryElement> composer(std::string value, UiRect rect = {100, 500, 700, 560}) {
    auto w = desktop.ui.add_window(7);
    auto box = desktop.ui.add(w, UiProps().with_type(surfaces::control_type::Edit).with_rect(rect).with_value(std::move(value)));
    desktop.ui.focus(box);
    return box;
  }
};

TEST(ComposerWatch, WithoutUiAutomationTheDesktopAppIsStillPublishedAndDisclosed) {
  Rig rig;
  rig.desktop.has_ui = false;
  ComposerWatch w = rig.watch();
  w.pass(rig.t0);
  auto t = rig.target(rig.t0 + milliseconds(100));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->label, "ChatGPT");
  EXPECT_EQ(t->window, 7u);
  ASSERT_EQ(rig.notices.size(), 1u);
  EXPECT_EQ(rig.notices[0].title, "Prompts you send in ChatGPT are recorded.");
  EXPECT_EQ(rig.notices[0].variant, ui::NoticeVariant::Active);
  EXPECT_EQ(rig.posts, 0);
}

TEST(ComposerWatch, FirstUseNoticeOncePerProgramAndAgainAfterFourHours) {
  Rig rig;
  ComposerWatch w = rig.watch();
  w.pass(rig.t0);
  w.pass(rig.t0 + milliseconds(800));
  rig.desktop.foreground = 0;  // nothing in front: no notice, target cleared
  w.pass(rig.t0 + milliseconds(1600));
  EXPECT_FALSE(rig.target(rig.t0 + milliseconds(1600)));
  rig.desktop.foreground = 7;
  w.pass(rig.t0 + std::chrono::seconds(14400));
  EXPECT_EQ(rig.notices.size(), 1u);
  w.pass(rig.t0 + std::chrono::seconds(14401));
  EXPECT_EQ(rig.notices.size(), 2u);
}

TEST(ComposerWatch, PasswordFieldInFrontPublishesNothing) {
  Rig rig;
  auto w0 = rig.desktop.ui.add_window(7);
  auto pw = rig.desktop.ui.add(w0, UiProps().with_type(surfaces::control_type::Edit).with_value("hunter2").with_password());
  rig.desktop.ui.focus(pw);
  ComposerWatch w = rig.watch();
  w.pass(rig.t0);
  EXPECT_FALSE(rig.target(rig.t0));
  EXPECT_TRUE(rig.mailbox.take() == std::nullopt);
  EXPECT_TRUE(rig.notices.empty());

  // Without UI Automation, a password box told by its style: the target says so, and the
  // hooks record no key while it holds (they follow the focus out of it themselves).
  Rig plain;
  plain.desktop.has_ui = false;
  plain.desktop.password_box = true;
  ComposerWatch pw_watch = plain.watch();
  pw_watch.pass(plain.t0);
  auto t = plain.target(plain.t0);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->password_focus);
  AgentContext ctx;
  HookEnv env;
  env.current_target = [&] { return plain.target(plain.t0); };
  env.translate = [](const KeyPress&) { return std::string("x"); };
  EXPECT_FALSE(on_key_down(&ctx, env, {0x41}));
  EXPECT_TRUE(ctx.buffer.recent().empty());
}

// A password box taking the focus ends the target at the focus event, not at the next
// pass; a pass that read the screen before the move does not put the target back.
TEST(ComposerWatch, AFocusMoveToAPasswordBoxEndsTheTargetAtOnce) {
  Rig rig;
  auto box = rig.composer("hello");
  auto pw = rig.desktop.ui.add(box->parent.lock(), UiProps().with_type(surfaces::control_type::Edit).with_password());
  TabSwitches wake;
  ComposerWatch w = rig.watch();
  w.pass(rig.t0);
  ASSERT_TRUE(rig.target(rig.t0));

  rig.desktop.ui.focus(pw);
  focus_moved(rig.desktop.ui.focused_element()->is_password(), rig.targets, wake);
  EXPECT_FALSE(rig.target(rig.t0));
  EXPECT_EQ(wake.switched.load(), 1);  // the watch looks again now
  EXPECT_EQ(wake.count.load(), 0u);    // not a tab switch

  const std::uint64_t seen = rig.targets.withdrawals();
  surfaces::WatchTarget stale;
  stale.window = 7;
  focus_moved(true, rig.targets, wake);
  rig.targets.publish_target(stale, rig.t0, seen);
  EXPECT_FALSE(rig.target(rig.t0));

  w.pass(rig.t0 + milliseconds(100));  // still in the password box
  EXPECT_FALSE(rig.target(rig.t0 + milliseconds(100)));
  rig.desktop.ui.focus(box);
  focus_moved(false, rig.targets, wake);
  w.pass(rig.t0 + milliseconds(200));
  EXPECT_TRUE(rig.target(rig.t0 + milliseconds(200)));
}

TEST(ComposerWatch, ADialogInFrontStopsPublishing) {
  Rig rig;
  int dialog_passes = 0, gone = 0;
  ComposerWatchEnv env;
  env.desktop = &rig.desktop;
  env.targets = &rig.targets;
  env.buttons = &rig.buttons;
  env.mailbox = &rig.mailbox;
  env.foreground_class = [&] { return rig.fg_class; };
  env.dialog_in_front = [&](const std::optional<surfaces::WatchTarget>& last) {
    EXPECT_TRUE(last);
    ++dialog_passes;
  };
  env.dialog_gone = [&] { ++gone; };
  ComposerWatch w(env);
  w.pass(rig.t0);
  rig.fg_class = "#32770";
  w.pass(rig.t0 + milliseconds(1000));
  w.pass(rig.t0 + milliseconds(1400));
  // The target published before the dialog has aged out; nothing new was published.
  EXPECT_FALSE(rig.target(rig.t0 + milliseconds(1600)));
  rig.fg_class = "Chrome_WidgetWin_1";
  w.pass(rig.t0 + milliseconds(1800));
  EXPECT_TRUE(rig.target(rig.t0 + milliseconds(1800)));
  EXPECT_EQ(dialog_passes, 2);
  EXPECT_EQ(gone, 1);
}

TEST(ComposerWatch, ComposerTextIsHandedOverOncePerChange) {
  Rig rig;
  auto box = rig.composer("hello 4111 1111 1111 1111");
  ComposerWatch w = rig.watch();
  w.pass(rig.t0);
  auto letter = rig.mailbox.take();
  ASSERT_TRUE(letter);
  EXPECT_EQ(letter->key, "chatgpt.exe#7");
  EXPECT_EQ(letter->destination, "ChatGPT");
  EXPECT_EQ(letter->text, "hello 4111 1111 1111 1111");
  EXPECT_EQ(rig.posts, 1);
  w.pass(rig.t0 + milliseconds(400));
  EXPECT_FALSE(rig.mailbox.take());
  box->props.value = "";
  w.pass(rig.t0 + milliseconds(800));  // empty: nothing, and the last text stays
  box->props.value = "hello 4111 1111 1111 1111";
  w.pass(rig.t0 + milliseconds(1200));
  EXPECT_FALSE(rig.mailbox.take());
  EXPECT_EQ(rig.posts, 1);
}

// A reading goes to the composer the hooks type into and is reported under the surface's
// label, never under the bare program name; a reading made for a window that has since
// left the front is dropped.
TEST(ComposerWatch, AReadingIsJudgedUnderTheComposerKeyAndReportedUnderTheLabel) {
  Rig rig;
  rig.desktop.executable = "chrome.exe";
  auto w0 = rig.desktop.ui.add_window(7);
  rig.desktop.ui.add(w0, UiProps().with_type(surfaces::control_type::Edit).with_value("https://chatgpt.com/c/1"));
  auto box = rig.desktop.ui.add(w0, UiProps().with_type(surfaces::control_type::Edit).with_value("my card 4111 1111 1111 1111"));
  rig.desktop.ui.focus(box);
  ComposerWatch w = rig.watch();
  w.pass(rig.t0);

  AgentContext ctx;
  std::vector<reporting::ReportJob> reports;
  ctx.reporter = [&](reporting::ReportJob j) { reports.push_back(std::move(j)); };
  std::string out;
  HookEnv env;
  env.judge.out = [&](std::string_view s) { out += s; };
  env.current_target = [&] { return rig.target(rig.t0); };
  take_composer_text(&ctx, env, rig.mailbox);

  const std::string key = hook_context(*rig.target(rig.t0)).key;
  EXPECT_EQ(ctx.buffer.text_of(key), "my card 4111 1111 1111 1111");
  EXPECT_EQ(ctx.buffer.text_of("chrome.exe"), "");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].destination, "Chrome \u00B7 chatgpt.com");
  EXPECT_EQ(reports[0].capture, reporting::CaptureKind::ComposerSettled);
  EXPECT_NE(out.find("Chrome \u00B7 chatgpt.com"), std::string::npos) << out;
  EXPECT_EQ(out.find("chrome.exe"), std::string::npos) << out;

  // Read in window 7, taken after window 8 of the same program came to the front.
  box->props.value = "my ssn 123-45-6789";
  w.pass(rig.t0 + milliseconds(400));
  surfaces::WatchTarget other = *rig.target(rig.t0);
  other.window = 8;
  env.current_target = [&] { return other; };
  take_composer_text(&ctx, env, rig.mailbox);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(ctx.buffer.text_of(hook_context(other).key), "");
}

TEST(ComposerWatch, SendButtonsNearTheComposer) {
  EXPECT_TRUE(is_send_button_name("  SEND "));
  EXPECT_TRUE(is_send_button_name("Send message to assistant"));
  EXPECT_FALSE(is_send_button_name("Send feedback"));

  Rig rig;
  auto box = rig.composer("hi");  // {100, 500, 700, 560}
  auto parent = box->parent.lock();
  struct Case {
    const char* name;
    UiRect rect;
    bool kept;
  };
  const Case cases[] = {
      {"Send", {710, 520, 750, 550}, true},
      {"send now", {200, 720, 240, 750}, true},     // 160 px below
      {"Send", {300, 721, 340, 751}, false},        // 161 px below
      {"Submit", {100, 400, 500, 440}, false},      // 400 px wide
      {"Send feedback", {760, 520, 800, 550}, false},
      {"Send", {810, 520, 818, 550}, false},        // 8 px wide
  };
  for (const auto& c : cases) {
    rig.desktop.ui.add(parent, UiProps().with_name(c.name).with_type(surfaces::control_type::Button).with_rect(c.rect));
  }
  ComposerWatch w = rig.watch();
  w.pass(rig.t0);
  for (const auto& c : cases) {
    const std::int32_t x = c.rect.left + 1, y = c.rect.top + 1;
    EXPECT_EQ(rig.buttons.on_send_button(x, y, rig.t0), c.kept) << c.name << " at " << x << "," << y;
  }
  // Nothing in front: the buttons go with the target.
  rig.desktop.foreground = 0;
  w.pass(rig.t0 + milliseconds(800));
  EXPECT_FALSE(rig.buttons.on_send_button(711, 521, rig.t0 + milliseconds(800)));
}

// The composer watch's answer for the hooks: the ChatGPT app, its window 7.
void publish_chatgpt(TargetSlot& slot, surfaces::Instant now) {
  surfaces::WatchTarget t;
  t.executable = "chatgpt.exe";
  t.label = "ChatGPT";
  t.window = 7;
  slot.publish_target(t, now);
}

TEST(Hooks, KeysGoToTheTargetOnlyWhileItsWindowIsInFront) {
  TargetSlot slot;
  const surfaces::Instant now{};
  publish_chatgpt(slot, now);
  surfaces::WindowHandle front = 9;  // Alt+Tab went to another program
  HookEnv env;
  env.current_target = [&] { return slot.current_target(now, 0, {}); };
  env.foreground_window = [&] { return front; };
  env.translate = [](const KeyPress&) { return std::string("a"); };
  env.clipboard_text = [] { return std::string("4111 1111 1111 1111"); };
  AgentContext ctx;
  EXPECT_FALSE(on_key_down(&ctx, env, {0x41}));
  EXPECT_FALSE(on_key_down(&ctx, env, {vk::V, true}));
  EXPECT_TRUE(ctx.buffer.recent().empty());
  front = 7;
  EXPECT_FALSE(on_key_down(&ctx, env, {0x41}));
  EXPECT_EQ(ctx.buffer.text_of("chatgpt.exe#7"), "a");
  EXPECT_TRUE(on_key_down(&ctx, env, {vk::V, true}));  // a card on the clipboard: held back
}

// A paste is judged on the whole clipboard text up to the bound, and one past it, never
// read, is held back once as a paste that could not be checked.
TEST(Hooks, APasteIsJudgedWholeAndOnePastTheBoundIsHeldBackUnread) {
  TargetSlot slot;
  const surfaces::Instant now{};
  publish_chatgpt(slot, now);
  std::vector<ui::Notice> notices;
  std::vector<reporting::ReportJob> reports;
  std::optional<std::string> clip;
  HookEnv env;
  env.current_target = [&] { return slot.current_target(now, 0, {}); };
  env.clipboard_text = [&] { return clip; };
  env.judge.show_notice = [&](const ui::Notice& n) { notices.push_back(n); };
  AgentContext ctx;
  ctx.reporter = [&](reporting::ReportJob j) { reports.push_back(std::move(j)); };

  // A card after 20,500 characters of text (where the read once stopped).
  clip = std::string(20500, 'x') + " 4111 1111 1111 1111";
  EXPECT_TRUE(on_key_down(&ctx, env, {vk::V, true}));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "credit card detected in ChatGPT");

  std::u16string units(kClipboardLimit, u'x');
  EXPECT_TRUE(clipboard_text_within_limit(units).has_value());
  units += u'x';
  EXPECT_EQ(clipboard_text_within_limit(units), std::nullopt);

  clip = std::nullopt;  // past the bound
  EXPECT_TRUE(on_key_down(&ctx, env, {vk::V, true}));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].title, "This paste is too large to check");
  EXPECT_FALSE(notices[1].can_redact);
  EXPECT_TRUE(notices[1].can_override);
  EXPECT_FALSE(on_key_down(&ctx, env, {vk::V, true}));  // pasted anyway on the second press
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1].capture, reporting::CaptureKind::BlockedBeforeSend);
  EXPECT_EQ(reports[2].capture, reporting::CaptureKind::OverriddenBySender);
  EXPECT_EQ(reports[2].text, std::string(kUnjudgedPasteText));
}

TEST(Hooks, DecisionsWaitForTheSystemToAgreeOnTheFrontWindow) {
  // The followed answer says the assistant (7) is in front; the system says another
  // program (9) got there first, its foreground event still on the way.
  TargetSlot slot;
  const surfaces::Instant now{};
  publish_chatgpt(slot, now);
  surfaces::WindowHandle system_front = 9;
  int asked = 0;
  std::vector<reporting::ReportJob> reports;
  int notices = 0;
  HookEnv env;
  env.current_target = [&] { return slot.current_target(now, 0, {}); };
  env.foreground_window = [] { return surfaces::WindowHandle{7}; };
  env.confirm_foreground = [&] {
    ++asked;
    return system_front;
  };
  std::string typing = "a";
  env.translate = [&](const KeyPress&) { return typing; };
  env.clipboard_text = [] { return std::string("4111 1111 1111 1111"); };
  env.on_send_button = [](std::int32_t, std::int32_t) { return true; };
  env.judge.show_notice = [&](const ui::Notice&) { ++notices; };
  AgentContext ctx;
  ctx.reporter = [&](reporting::ReportJob j) { reports.push_back(std::move(j)); };
  const ComposerKey key = "chatgpt.exe#7";

  // A plain character is taken on the followed answer: no trip to the system.
  EXPECT_FALSE(on_key_down(&ctx, env, {0x41}));
  EXPECT_EQ(ctx.buffer.text_of(key), "a");
  EXPECT_EQ(asked, 0);
  // A character that completes a finding is acted on only if the system agrees; here it
  // does not, so the edit is taken back whole.
  typing = " 4111 1111 1111 1111";
  EXPECT_FALSE(on_key_down(&ctx, env, {0x41}));
  EXPECT_EQ(ctx.buffer.text_of(key), "a");
  EXPECT_TRUE(ctx.buffer.announced_of(key).empty());
  // Paste, Enter, Escape and a click on Send all ask, and none acts.
  EXPECT_FALSE(on_key_down(&ctx, env, {vk::V, true}));
  EXPECT_FALSE(on_key_down(&ctx, env, {vk::Return}));
  EXPECT_FALSE(on_key_down(&ctx, env, {vk::Escape}));
  EXPECT_FALSE(on_mouse_down(&ctx, env, MouseButton::Left, 1, 1));
  EXPECT_EQ(asked, 5);
  EXPECT_EQ(ctx.buffer.text_of(key), "a");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(notices, 0);

  // Once the system agrees, the same inputs act.
  system_front = 7;
  EXPECT_FALSE(on_key_down(&ctx, env, {0x41}));
  EXPECT_EQ(ctx.buffer.text_of(key), "a 4111 1111 1111 1111");
  EXPECT_EQ(reports.size(), 1u);  // the finding, reported as the composer settles
  EXPECT_TRUE(on_key_down(&ctx, env, {vk::Return}));  // held back once
  EXPECT_EQ(notices, 2);
}

// Tab into a password box of a watched app, type, Tab back, type, send: the password is
// never recorded, also its first key, seen before the app had moved the focus; and the
// window system is asked after focus moves, not for every key.
TEST(Hooks, NothingTypedIntoAPasswordBoxIsRecorded) {
  TargetSlot slot;
  const surfaces::Instant now{};
  publish_chatgpt(slot, now);
  std::uintptr_t focused = 1;  // 1: the prompt box; 2: the password box
  int asked = 0;
  PasswordFocus focus;
  std::vector<reporting::ReportJob> reports;
  HookEnv env;
  env.current_target = [&] { return slot.current_target(now, 0, {}); };
  env.focused_control = [&] {
    ++asked;
    return FocusedControl{focused, focused == 2};
  };
  env.password_focus = &focus;
  env.translate = [](const KeyPress& k) {
    return k.vk == vk::Tab ? std::string("\t") : std::string(1, static_cast<char>(k.scan));
  };
  AgentContext ctx;
  ctx.reporter = [&](reporting::ReportJob j) { reports.push_back(std::move(j)); };
  auto type = [&](std::string_view text) {
    for (char c : text) on_key_down(&ctx, env, {0x41, false, false, false, static_cast<std::uint32_t>(c)});
  };

  type("hello ");
  on_key_down(&ctx, env, {vk::Tab});
  type("H");    // the app has not handled the Tab yet: the answer is about the prompt
  focused = 2;  // now it has: the focus is in the password box
  type("unter2-Secret");
  on_key_down(&ctx, env, {vk::Tab});
  focused = 1;
  type("there");
  env.window_at = [](std::int32_t, std::int32_t) { return surfaces::WindowHandle{99}; };
  on_mouse_down(&ctx, env, MouseButton::Left, 5, 5);  // a click outside the app: asked again
  type("!");
  on_key_down(&ctx, env, {vk::Return});

  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "hello \tthere!");
  EXPECT_LT(asked, 10);  // a few keys after each move, not each of the 30 keys
}

// The watch's coverage: the time an AI app above the agent's level is in front (it is still
// published: what the hooks do with it does not change), and a provider that stalls a
// pass, named by the executable in front.
TEST(ComposerWatch, CountsUnwatchedTimeAndStalledProviders) {
  Rig rig;
  reporting::CoverageFeed feed;
  rig.coverage = &feed;
  rig.desktop.executable = "claude.exe";
  rig.desktop.app = surfaces::Integrity::of(0x3000);
  ComposerWatch w = rig.watch();
  for (int i = 0; i <= 3; ++i) w.pass(rig.t0 + milliseconds(400 * i));
  ASSERT_TRUE(rig.target(rig.t0 + milliseconds(1200)));
  rig.desktop.app = surfaces::Integrity::of(0x2000);
  for (int i = 4; i <= 6; ++i) w.pass(rig.t0 + milliseconds(400 * i));
  EXPECT_EQ(feed.unwatched_surface_ms[static_cast<std::size_t>(surfaces::Unwatched::Elevated) - 1].load(), 1600u);
  EXPECT_EQ(feed.providers_hung.load(), 0u);

  // A provider whose every call takes a second of the fake clock.
  struct SlowTree final : surfaces::UiTree {
    surfaces::MemoryUiTree* mem = nullptr;
    surfaces::Instant* now = nullptr;
    surfaces::UiNode focused_element() override {
      *now += std::chrono::seconds(1);
      return mem->focused_element();
    }
    surfaces::UiNode element_from_window(surfaces::WindowHandle w) override { return mem->element_from_window(w); }
    surfaces::UiNode parent(const surfaces::UiNode& e) override { return mem->parent(e); }
    std::vector<surfaces::UiNode> find_all(const surfaces::UiNode& root, surfaces::TreeScope scope,
                                           std::optional<int> type) override {
      return mem->find_all(root, scope, type);
    }
  };
  surfaces::Instant now = rig.t0 + std::chrono::seconds(10);
  auto slow = std::make_unique<SlowTree>();
  slow->mem = &rig.desktop.ui;
  slow->now = &now;
  auto guarded = surfaces::guard_ui_tree(std::move(slow), [&now] { return now; });
  rig.desktop.tree = guarded.get();
  rig.composer("hello");
  surfaces::start_ui_pass(guarded.get());
  w.pass(now);
  surfaces::start_ui_pass(guarded.get());
  w.pass(now);  // paused: no call is made, nothing more stalls
  const auto c = feed.snapshot();
  EXPECT_EQ(c.providers_hung, 1u);
  EXPECT_EQ(c.hung_providers, (std::vector<std::pair<std::string, std::uint64_t>>{{"claude.exe", 1}}));
}

}  // namespace
}  // namespace velmir::capture
