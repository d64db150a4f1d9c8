// The notice card window ("VelmirNotice"): created on the main thread, shown and hidden
// from any thread through private messages (window_protocol.h), and the main thread's
// mailbox for the composer watch. How it looks is notice_paint.h's. Win32 only.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "desktop/notice_paint.h"
#include "desktop/window_owner.h"
#include "desktop/window_protocol.h"
#include "surfaces/desktop.h"
#include "ui/notice.h"

namespace velmir::desktop {

class NoticeCard final : public WindowOwner<NoticeCard> {
 public:
  NoticeCard() = default;

  // Registers the class and creates the hidden card on the calling (main) thread. False
  // when the window could not be made; show() then changes the content but shows nothing.
  [[nodiscard]] bool create();

  // Any thread: replaces the content (unless a block card still waiting keeps its place
  // against a lesser notice) and asks the window to show itself.
  void show(const ui::Notice& notice);
  // Any thread: asks the window to hide. The content stays.
  void hide();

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

  // The content, shared with every thread that shows notices.
  std::mutex state_lock_;
  std::optional<CardState> state_;
  bool card_up_ = false;  // shown, or asked to show and not hidden since

  std::mutex handler_lock_;
  std::function<void(int)> choice_handler_;

  std::atomic<surfaces::WindowHandle> window_{0};
  std::atomic<surfaces::WindowHandle> block_owner_{0};
  std::atomic<bool> shown_{false};
  std::atomic<std::int64_t> paint_ns_{0};
  // Bumped by every change of what the card shows: content, size, scale, hover, focus.
  std::atomic<std::uint64_t> content_{1};

  // The window's thread only (window_thread_ checks).
  unsigned dpi_ = ui::kBaseDpi;
  HWND return_focus_ = nullptr;  // the window active before the user clicked into the card
  CardPainter painter_;
};

}  // namespace velmir::desktop
