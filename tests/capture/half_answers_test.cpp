// The rules that read other programs' windows, against a provider that answers only
// partly: searches that find nothing, patterns that are not implemented, the desktop or a
// whole window named as the focus, buttons that say they are panes, and an edit box whose
// name is its text. Each row is one such provider; the columns are what each reader must
// then make of the same composer.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "capture/attachments.h"
#include "capture/composer.h"
#include "capture/composer_watch.h"
#include "shell/probes.h"
#include "surfaces/browser_gate.h"
#include "surfaces/memory_ui_tree.h"
#include "surfaces/ui_tree_rules.h"

namespace velmir::capture {
namespace {

using surfaces::BrowserFocus;
using surfaces::MemoryElement;
using surfaces::UiProps;
using surfaces::UiRect;
namespace ct = surfaces::control_type;

constexpr surfaces::WindowHandle kDesktop = 0x1, kWindow = 0x10, kEditWindow = 0x11;

// A chat window: a composer (its own child window, as a Win32 edit is) with a Send button
// beside it and an attachment chip above it.
struct ChatWindow {
  surfaces::MemoryUiTree ui;
  std::shared_ptr<MemoryElement> desktop, window, panel, composer, send, chip, remove;

  ChatWindow() {
    ui.set_desktop_window(kDesktop);
    desktop = ui.add_window(kDesktop, UiProps()
                                          .with_name("Desktop 1")
                                          .with_type(ct::Pane)
                                          .with_class("#32769")
                                          .with_window(kDesktop)
                                          .with_rect({0, 0, 1920, 1080}));
    window = ui.add_window(kWindow, UiProps().with_name("ChatGPT").with_type(50032).with_window(kWindow));
    panel = ui.add(window, UiProps().with_type(ct::Pane));
    composer = ui.add(panel, UiProps()
                                 .with_name("Message ChatGPT")
                                 .with_type(ct::Edit)
                                 .with_class("Edit")
                                 .with_window(kEditWindow)
                                 .with_rect({100, 500, 700, 540})
                                 .with_value("my prompt")
                                 .with_text("my prompt"));
    send = ui.add(panel, UiProps().with_name("Send").with_type(ct::Button).with_rect({710, 505, 740, 535}));
    chip = ui.add(panel, UiProps().with_name("report.pdf").with_type(ct::Group).with_rect({100, 440, 220, 470}));
    remove = ui.add(chip, UiProps().with_name("Remove").with_type(ct::Button).with_rect({200, 445, 215, 465}));
    ui.focus(composer);
  }
};

// What every reader makes of the focus.
struct Readings {
  std::optional<std::string> text;
  std::optional<std::size_t> send_buttons;  // none: the slot is left as it was
  std::optional<std::vector<std::string>> chips;
  BrowserFocus browser_focus;
  bool window_level;
  std::size_t chain;
};

Readings read_all(surfaces::UiTree& tree) {
  Readings r;
  r.text = read_composer_text(tree);
  if (auto b = find_send_buttons(tree)) r.send_buttons = b->size();
  r.chips = scan_attachment_chips(tree);
  r.browser_focus = surfaces::classify_browser_focus(tree);
  const auto focus = shell::read_focus(tree);
  r.window_level = focus.window_level;
  r.chain = focus.chain.size();
  return r;
}

TEST(HalfAnswers, EachReaderFallsBackOnWhatThePartialProviderStillGives) {
  using Chips = std::vector<std::string>;
  struct Case {
    const char* provider;
    std::function<void(ChatWindow&)> half;
    std::optional<std::string> text;
    std::optional<std::size_t> send_buttons;
    std::optional<Chips> chips;
    bool window_level;
    std::size_t chain;
  };
  const Case cases[] = {
      {"answers fully", [](ChatWindow&) {}, "my prompt", 1, Chips{"report.pdf"}, false, 3},
      {"finds no children", [](ChatWindow& w) { w.ui.no_children = true; },
       "my prompt", 0, Chips{}, false, 3},
      {"has no tree walker", [](ChatWindow& w) { w.ui.no_walker = true; },
       "my prompt", 0, Chips{}, false, 1},
      {"implements neither Value nor Text",
       [](ChatWindow& w) {
         w.composer->props.value.reset();
         w.composer->props.text.reset();
       },
       std::nullopt, 1, Chips{"report.pdf"}, false, 3},
      {"gives the desktop as the focus", [](ChatWindow& w) { w.ui.focus(w.desktop); },
       std::nullopt, 0, std::nullopt, true, 0},
      {"gives an unnamed root without a window handle as the focus",
       [](ChatWindow& w) {
         w.ui.no_walker = true;
         w.ui.focus(w.ui.add_window(0x99, UiProps().with_type(ct::Pane).with_rect({0, 0, 1920, 1080})));
       },
       std::nullopt, 0, std::nullopt, true, 0},
      {"gives the window itself as the focus", [](ChatWindow& w) { w.ui.focus(w.window); },
       std::nullopt, 0, std::nullopt, true, 0},
      {"calls buttons panes",
       [](ChatWindow& w) {
         w.send->props.control_type = ct::Pane;
         w.remove->props.control_type = ct::Pane;
       },
       "my prompt", 0, Chips{}, false, 3},
      {"names the edit by its text, with no patterns",
       [](ChatWindow& w) {
         w.composer->props.name = "card 4111 1111 1111 1111";
         w.composer->props.value.reset();
         w.composer->props.text.reset();
       },
       std::nullopt, 1, Chips{"report.pdf"}, false, 3},
      {"cannot say whether the composer is a password box",
       [](ChatWindow& w) { w.composer->props.password_unreadable = true; },
       std::nullopt, 1, Chips{"report.pdf"}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    ChatWindow w;
    c.half(w);
    const Readings r = read_all(w.ui);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.send_buttons, c.send_buttons);
    EXPECT_EQ(r.chips, c.chips);
    EXPECT_EQ(r.browser_focus, BrowserFocus::Other);
    EXPECT_EQ(r.window_level, c.window_level);
    EXPECT_EQ(r.chain, c.chain);
  }
}

// The desktop named as the focus must not turn into a search of the whole desktop: every
// reader stops before asking for anything below it.
TEST(HalfAnswers, DesktopFocusIsNeverSearchedBelow) {
  ChatWindow w;
  w.ui.focus(w.desktop);
  const int before = w.ui.find_all_calls;
  (void)read_all(w.ui);
  EXPECT_EQ(w.ui.find_all_calls, before);
}

// A password box's text never leaves through its name: providers that fill the name with
// the field's text (as one does for every edit box) must not put a password on a screen.
TEST(HalfAnswers, PasswordNameNeverPrintedOrRead) {
  ChatWindow w;
  w.composer->props.name = "hunter2-secret";
  w.composer->props.value.reset();
  w.composer->props.text.reset();
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "IsPassword unreadable" : "IsPassword set");
    w.composer->props.password = !unreadable;
    w.composer->props.password_unreadable = unreadable;
    EXPECT_EQ(read_composer_text(w.ui), std::nullopt);
    const auto chain = shell::focus_chain(w.ui);
    ASSERT_FALSE(chain.empty());
    EXPECT_TRUE(chain[0].password);
    os::CaptureConsole c;
    shell::FocusProbe probe;
    probe.pass("chatgpt.exe", shell::read_focus(w.ui), c);
    EXPECT_EQ(c.stdout_text.find("hunter2"), std::string::npos) << c.stdout_text;
    EXPECT_NE(c.stdout_text.find("(password field)"), std::string::npos) << c.stdout_text;
    const std::string dump = shell::tree_dump(w.ui, kWindow, "chatgpt.exe");
    EXPECT_EQ(dump.find("hunter2"), std::string::npos) << dump;
  }
  // A class that is a password box by name alone.
  w.composer->props.password = false;
  w.composer->props.password_unreadable = false;
  w.composer->props.class_name = "PasswordBox";
  w.composer->props.value = "hunter2-secret";
  EXPECT_EQ(read_composer_text(w.ui), std::nullopt);
}

// A tree whose searches fail outright (a provider that hands back a broken array).
struct ThrowingSearch final : surfaces::UiTree {
  ChatWindow w;
  surfaces::UiNode focused_element() override { return w.ui.focused_element(); }
  surfaces::UiNode element_from_window(surfaces::WindowHandle h) override { return w.ui.element_from_window(h); }
  surfaces::UiNode parent(const surfaces::UiNode& e) override { return w.ui.parent(e); }
  std::vector<surfaces::UiNode> find_all(const surfaces::UiNode&, surfaces::TreeScope, std::optional<int>) override {
    throw std::length_error("broken element array");
  }
  bool is_window_level(surfaces::WindowHandle h) override { return w.ui.is_window_level(h); }
};

TEST(HalfAnswers, FailedButtonSearchLeavesTheSlotAndTheComposerIsStillRead) {
  ThrowingSearch tree;
  EXPECT_EQ(find_send_buttons(tree), std::nullopt);
  EXPECT_EQ(read_composer_text(tree), "my prompt");
}

// Upload dialogs: UI Automation first; where it finds no file name (no children, no Value
// pattern), the dialog's own windows, as without UI Automation.
TEST(HalfAnswers, UploadDialogReadThroughItsWindowsWhenUiAutomationFindsNoFileName) {
  constexpr surfaces::WindowHandle kDialog = 0x40;
  const UiRect open_rect{400, 600, 480, 630};
  const DialogReading windows{"Open", {{"Open", open_rect}, {"Cancel", {490, 600, 570, 630}}}, "C:\\docs\\a.pdf"};
  struct Case {
    const char* provider;
    bool uia;
    std::function<void(surfaces::MemoryUiTree&)> half;
    bool windows_asked;
    std::optional<std::string> file_name;
  };
  const Case cases[] = {
      {"no UI Automation", false, [](surfaces::MemoryUiTree&) {}, true, "C:\\docs\\a.pdf"},
      {"answers fully", true, [](surfaces::MemoryUiTree&) {}, false, "b.png"},
      {"finds no children", true, [](surfaces::MemoryUiTree& t) { t.no_children = true; }, true, "C:\\docs\\a.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    surfaces::MemoryUiTree ui;
    auto d = ui.add_window(kDialog, UiProps().with_name("Open"));
    ui.add(d, UiProps().with_type(ct::Edit).with_value("b.png"));
    ui.add(d, UiProps().with_type(ct::Button).with_name("Open").with_rect(open_rect));
    c.half(ui);
    bool asked = false;
    const auto got = read_upload_dialog(c.uia ? &ui : nullptr, kDialog, "Open", [&] {
      asked = true;
      return windows;
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(asked, c.windows_asked);
    EXPECT_EQ(got->file_name, c.file_name);
    EXPECT_EQ(got->confirm, std::vector<UiRect>{open_rect});
  }
  // A save dialog stays unread either way.
  surfaces::MemoryUiTree ui;
  ui.add_window(kDialog, UiProps().with_name("Save As"));
  EXPECT_FALSE(read_upload_dialog(&ui, kDialog, "Save As", [&] { return windows; }));
  EXPECT_FALSE(read_upload_dialog(nullptr, kDialog, "Save As", [] { return DialogReading{"Save As", {}, "x.pdf"}; }));
}

}  // namespace
}  // namespace velmir::capture
