// The presence badge: a hidden controller window on the main thread that, every 50 ms,
// takes the newest list of windows to mark (badge_scene.h computes it on the composer
// watch) and keeps one badge window per target. The controller and its badges share the
// class kPresenceClass. Win32 only.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "desktop/window_owner.h"
#include "desktop/window_protocol.h"
#include "judgement/policy.h"
#include "surfaces/desktop.h"
#include "ui/badge.h"

namespace velmir::desktop {

// A window of kPresenceClass: the controller or one of its badges.
class PresenceWindow : public WindowOwner<PresenceWindow> {
 public:
  virtual LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) = 0;

 protected:
  PresenceWindow() = default;
  ~PresenceWindow() = default;
};

class PresenceController final : public PresenceWindow {
 public:
  // `policy` (may be null: the organisation's setting counts as yes) must outlive this.
  explicit PresenceController(const judgement::PolicyStore* policy = nullptr);
  ~PresenceController();

  // Main thread: registers the class, creates the controller and starts its timer.
  [[nodiscard]] bool create();

  // Any thread: replaces the list the controller has not taken yet.
  void post(std::vector<ui::MarkerTarget> targets);

  // Main thread (the controller's timer): creates, moves, shows, hides and destroys badges.
  void apply(const std::vector<ui::MarkerTarget>& targets);

  // Main thread: the targets whose badge is shown now (tests, measurements).
  std::vector<surfaces::WindowHandle> shown_badges() const;
  // Any thread: how long the last apply took.
  std::chrono::nanoseconds last_step_time() const noexcept { return std::chrono::nanoseconds(step_ns_.load()); }

  LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  class Badge;
  using Badges = std::unordered_map<HWND, std::unique_ptr<Badge>>;

  bool shown_by_policy() const;
  void on_tick();
  void remove_badge(Badges::iterator it);
  void forget_monitors();
  std::vector<ui::Monitor> monitors();
  // A target window moved (its location event, main thread).
  void target_moved(HWND target);
  static void CALLBACK location_changed(HWINEVENTHOOK, DWORD, HWND target, LONG object, LONG, DWORD,
                                        DWORD) noexcept;

  // The organisation's presence setting, as the policy fetch last stored it.
  const judgement::PolicyStore* const policy_;

  // The hand-over from the composer watch.
  std::mutex pending_lock_;
  std::optional<std::vector<ui::MarkerTarget>> pending_;
  // What was last handed over, so an unchanged list costs the main thread nothing.
  std::vector<ui::MarkerTarget> last_posted_;
  bool last_shown_ = false;
  std::chrono::steady_clock::time_point last_post_time_{};

  std::atomic<std::int64_t> step_ns_{0};

  // The window's thread only (window_thread_ checks).
  Badges badges_;
  std::vector<ui::MarkerTarget> current_;
  HWND last_foreground_ = nullptr;  // the controller's previous tick
  // The displays, read again when Windows says that they or their work areas changed,
  // and at least every few seconds.
  std::vector<ui::Monitor> monitors_;
  std::optional<std::chrono::steady_clock::time_point> monitors_read_;
};

}  // namespace velmir::desktop
