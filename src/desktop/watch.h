// The watch threads and what they share with the main thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "capture/attachments.h"
#include "capture/slots.h"
#include "desktop/window_protocol.h"
#include "reporting/coverage.h"
#include "surfaces/desktop.h"
#include "surfaces/ui_tree.h"

namespace velmir::desktop {

// Everything the composer watch publishes; one per process, lives until it ends.
struct WatchShared {
  capture::TargetSlot targets;
  capture::SendButtonSlot buttons;
  capture::ComposerMailbox mailbox;
  capture::AttachmentStore attachments;
  // The confirming buttons (Open, Upload...) of the upload dialog in front, so that a click
  // on one counts as confirming the pick.
  capture::SendButtonSlot dialog_buttons;
  // What the heartbeat and --status say of how well this computer is watched: the
  // composer watch counts the surfaces it could not watch and the providers that stalled,
  // the run loop the hooks, the reporter the reports.
  std::shared_ptr<reporting::CoverageFeed> coverage = std::make_shared<reporting::CoverageFeed>();
};

// The upload dialog in front was confirmed (Enter, or a click on its open button).
void note_dialog_confirmation(WatchShared& shared, bool enter, std::int32_t x, std::int32_t y);

// This thread's UI Automation tree (COM must be initialised on the thread); none with the
// reason when the automation instance cannot be created.
std::unique_ptr<surfaces::UiTree> make_ui_automation_tree(std::string& error);

// The desktop as surface resolution asks about it, for one thread (its UI tree may be null).
class WinDesktop final : public surfaces::Desktop {
 public:
  explicit WinDesktop(surfaces::UiTree* ui) : ui_(ui) {}
  surfaces::WindowHandle foreground_window() override;
  surfaces::ProcessId window_process_id(surfaces::WindowHandle window) override;
  std::optional<std::string> process_executable(surfaces::ProcessId process_id) override;
  surfaces::ProcessSnapshot process_snapshot() override;
  std::vector<surfaces::PseudoConsole> pseudo_consoles() override;
  surfaces::ConsoleTitles console_titles(const std::vector<surfaces::ProcessId>& sessions) override;
  bool extension_present(std::string_view executable) override;
  std::uint64_t tab_switch_count() override;
  surfaces::UiTree* ui_tree() override { return ui_; }
  bool focus_is_password_box(surfaces::WindowHandle window) override;
  // From the process token's mandatory label; a process that cannot be opened for a
  // limited query, or whose token cannot be read, for lack of access is one above.
  surfaces::Integrity process_integrity(surfaces::ProcessId process_id) override;
  surfaces::Integrity own_integrity() override;

 private:
  surfaces::UiTree* ui_;
};

// Every top-level pseudo-console window with its owner and process.
std::vector<surfaces::PseudoConsole> pseudo_console_windows();

class NoticeCard;
class PresenceController;

// The windows the composer watch reports to. They live as long as the process.
struct WatchWindows {
  HWND main_window = nullptr;               // receives kComposerTextMessage
  NoticeCard* card = nullptr;               // shows the watch's notices
  PresenceController* presence = nullptr;   // takes each pass's badge scene
  WatchShared* shared = nullptr;            // what the watch and the hooks hand each other
};

// Starts "velmir-composer". False when the thread could not be started.
bool start_composer_watch(const WatchWindows& windows) noexcept;

// Starts "velmir-focus": UI Automation's focus events end the watch target at once when a
// password box takes the focus. Without UI Automation it ends quietly.
void start_focus_events(WatchShared& shared) noexcept;

// Starts "velmir-tabs": while a Windows Terminal window is in front, its tab events wake
// the composer watch and empty the console-title cache. Prints its own failure.
void start_tab_watch() noexcept;

// Wakes the composer watch early (a tab switch); installed as the tab counter's waker.
void wake_composer_watch(std::atomic<std::uint32_t>& word);

}  // namespace velmir::desktop
