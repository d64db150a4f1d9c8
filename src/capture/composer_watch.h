// One pass of the composer watch ("velmir-composer"): resolve the foreground surface,
// publish it for the hooks, tell the user once per application that prompts there are
// recorded, find the send buttons, and hand the composer's text to the main thread.
// The thread body (Win32) only waits and calls pass(); every rule is here.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/attachments.h"
#include "capture/slots.h"
#include "reporting/coverage.h"
#include "surfaces/catalog.h"
#include "surfaces/ui_tree.h"
#include "ui/notice.h"

namespace velmir::capture {

inline constexpr std::chrono::milliseconds kComposerWatchPeriod{400};
inline constexpr std::chrono::seconds kDisclosureInterval{14400};

// Trimmed, ASCII-lowercased, one of the eight names of a send button.
bool is_send_button_name(std::string_view name);

// The send buttons near the focused composer: none when the slot is to be left as it is
// (the tree could not be searched), an empty list when it is to be cleared.
std::optional<std::vector<surfaces::UiRect>> find_send_buttons(surfaces::UiTree& tree);

// The first-use notice for an application, named by the target's label.
ui::Notice disclosure_notice(std::string_view label);

struct ComposerWatchEnv {
  surfaces::Desktop* desktop = nullptr;  // its ui_tree() is null without UI Automation
  TargetSlot* targets = nullptr;
  SendButtonSlot* buttons = nullptr;
  ComposerMailbox* mailbox = nullptr;
  // The foreground window's class name (at most 64 units).
  std::function<std::string()> foreground_class;
  // Callables left empty do nothing.
  std::function<void(const ui::Notice&)> show_notice;
  std::function<void(const std::optional<surfaces::WatchTarget>&)> update_badge;
  std::function<void()> post_composer_text;  // wakes the main thread for the mailbox
  // The dialog step of the attachment capture, while a standard dialog is in front, and
  // after it has gone.
  std::function<void(const std::optional<surfaces::WatchTarget>& last)> dialog_in_front;
  std::function<void()> dialog_gone;
  // Where the chips found around a composer (never a terminal's) are kept; none: no scan.
  AttachmentStore* attachments = nullptr;
  // Where each pass counts the time an AI surface it could not watch was in front, and a
  // UI Automation provider that stalled the pass; none: not counted.
  reporting::CoverageFeed* coverage = nullptr;
};

// The chip step for a composer target: on a shared artifact page no chips count; with the
// focus in the address bar nothing changes; otherwise the scan's list replaces the last.
void scan_chips(surfaces::UiTree& tree, const surfaces::WatchTarget& target, AttachmentStore& store);

// A focus-changed event (from UI Automation's own thread): a password box taking the focus
// ends the published target at once, without waiting for the next pass; any move wakes the
// watch, so that a pane the focus left (or entered) is seen now.
void focus_moved(bool to_password, TargetSlot& targets, TabSwitches& wake);

class ComposerWatch {
 public:
  explicit ComposerWatch(ComposerWatchEnv env) : env_(std::move(env)) {}
  void pass(surfaces::Instant now);

  const std::optional<surfaces::WatchTarget>& last_target() const { return last_target_; }

 private:
  // The pass itself; says which kind of unwatched surface was in front.
  surfaces::Unwatched run_pass(surfaces::Instant now);
  // The executable in front, for naming a provider that stalled.
  std::string front_executable();

  ComposerWatchEnv env_;
  reporting::FrontClock front_clock_;
  surfaces::ResolutionCache cache_;
  std::optional<surfaces::WatchTarget> last_target_;
  std::string last_text_;
  std::map<std::string, surfaces::Instant> disclosed_;
  bool dialog_was_in_front_ = false;
};

}  // namespace velmir::capture
