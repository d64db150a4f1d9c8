// The notice card window ("VelmirNotice"): created on the main thread, shown and hidden
// from any thread through private messages (window_protocol.h), and the main thread's
// mailbox for the composer watch. How it looks is notice_paint.h's. Win32 only.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <wrl/client.h>

#include "desktop/notice_accessible.h"
#include "desktop/notice_paint.h"
#include "desktop/reading_settings.h"
#include "desktop/window_owner.h"
#include "desktop/window_protocol.h"
#include "os/win/handles.h"
#include "surfaces/desktop.h"
#include "ui/language.h"
#include "ui/notice.h"
#include "ui/palette.h"

namespace velmir::desktop {

class NoticeCard final : public WindowOwner<NoticeCard>, public CardAccessSource {
 public:
  NoticeCard() = default;
  ~NoticeCard();

  // Registers the class and creates the hidden card on the calling (main) thread. False
  // when the window could not be made; show() then changes the content but shows nothing.
  [[nodiscard]] bool create();

  // Any thread: replaces the content (unless a block card still waiting keeps its place
  // against a lesser notice) and asks the window to show itself.
  void show(const ui::Notice& notice);
  // Any thread: asks the window to hide. The content stays.
  void hide();

  // Main thread: shows the next cards at this DPI instead of their monitor's (the preview
  // shows the card at every scale on one screen); none gives the monitor's back.
  void set_scale_override(std::optional<unsigned> dpi) { dpi_override_ = dpi; }

  // Main thread: where the card reads whether a high-contrast theme is on (none: the
  // system, high_contrast_colours()). Wine cannot switch the theme, so its tests do here.
  void set_contrast_source(std::function<std::optional<ui::SystemColours>()> source) {
    contrast_source_ = std::move(source);
  }

  // The handler for "Send anyway" (0) and "Redact" (1), called on the main thread after the
  // card has hidden itself, with the choice-handler lock held.
  void set_choice_handler(std::function<void(int)> handler);


  // Any thread: the card's window, or 0 before it exists.
  surfaces::WindowHandle window() const noexcept { return window_.load(); }

  // The foreground window when the last card appeared if that card was a block (the window
  // of the held-back composer), otherwise 0.
  surfaces::WindowHandle block_owner() const noexcept { return block_owner_.load(); }

  // Whether the card is on screen, and how long the last paint took (measurements, tests).
  bool shown() const noexcept { return shown_.load(); }
  std::chrono::nanoseconds last_paint_time() const noexcept { return std::chrono::nanoseconds(paint_ns_.load()); }

  // The window's messages (main thread).
  LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp);

  // CardAccessSource: what a screen reader reads (main thread).
  HWND access_window() const noexcept override { return hwnd(); }
  CardAccessView access_view() override;
  void access_press(std::size_t index, std::uint64_t generation) override;

  // The key that takes the keyboard to a shown card's buttons, and whether it is held.
  static constexpr UINT kReachModifiers = MOD_WIN | MOD_ALT;
  static constexpr UINT kReachKey = 'V';
  bool reach_key_registered() const noexcept { return hotkey_; }

 private:
  void redraw(HWND w);
  void set_region(HWND w, std::int32_t height96);
  void hide_card(HWND w);
  void start_hide_timer(HWND w, std::optional<std::chrono::milliseconds> delay);
  void on_show(HWND w);
  void resize_card(HWND w, bool expand);
  void give_focus_back();
  void choose(HWND w, int code, bool give_focus_back);
  void press(HWND w, ui::NoticeAction action, bool from_keyboard);
  std::optional<ui::NoticeAction> action_at(POINT p);
  void on_paint(HWND w);
  void on_mouse_move(HWND w, POINT p);
  void on_key(HWND w, WPARAM vk);
  void lay_out(CardState& s);
  void set_focus_index(HWND w, std::optional<std::size_t> focus);
  void hold_reach_key(HWND w, bool hold);
  LRESULT on_get_object(WPARAM wp, LPARAM lp);

  // The content, shared with every thread that shows notices.
  std::mutex state_lock_;
  std::optional<CardState> state_;
  bool card_up_ = false;  // shown, or asked to show and not hidden since

  std::mutex handler_lock_;
  std::function<void(int)> choice_handler_;

  std::atomic<surfaces::WindowHandle> window_{0};
  std::atomic<ui::Language> language_{ui::Language::English};  // the reader's, from create()
  std::atomic<surfaces::WindowHandle> block_owner_{0};
  std::atomic<bool> shown_{false};
  std::atomic<std::int64_t> paint_ns_{0};
  // Bumped by every change of what the card shows: content, size, scale, hover, focus.
  std::atomic<std::uint64_t> content_{1};
  // Bumped when the buttons change (a new notice, expanded or collapsed): a screen reader's
  // press names the buttons it saw.
  std::atomic<std::uint64_t> buttons_serial_{1};

  // The window's thread only (window_thread_ checks).
  unsigned dpi_ = ui::kBaseDpi;
  std::optional<unsigned> dpi_override_;
  std::int32_t height_limit_ = ui::kNoticeMaxHeight;  // 96-DPI pixels, for the monitor shown on
  std::optional<ui::SystemColours> high_contrast_;   // the theme's colours while it is on
  std::function<std::optional<ui::SystemColours>()> contrast_source_;
  std::optional<ui::SystemColours> read_contrast() const {
    return contrast_source_ ? contrast_source_() : high_contrast_colours();
  }
  bool hotkey_ = false;
  // Made on the first WM_GETOBJECT; COM stays initialised on this thread from then on, as
  // the object handed out is marshalled from it.
  std::unique_ptr<os::win::ComApartment> com_;
  Microsoft::WRL::ComPtr<IAccessible> accessible_;
  HWND return_focus_ = nullptr;  // the window active before the user clicked into the card
  CardPainter painter_;
};

}  // namespace velmir::desktop
