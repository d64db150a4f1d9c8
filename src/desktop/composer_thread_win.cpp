#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "capture/composer_watch.h"
#include "desktop/badge_scene.h"
#include "desktop/console_titles.h"
#include "desktop/enum_windows.h"
#include "desktop/notice_window.h"
#include "desktop/presence.h"
#include "desktop/queries.h"
#include "desktop/watch.h"
#include "os/clock.h"
#include "os/console.h"
#include "os/env.h"
#include "os/files.h"
#include "os/wide_win.h"
#include "os/win/handles.h"
#include "os/process.h"
#include "reporting/coverage_status.h"
#include "storage/config.h"
#include "surfaces/extensions.h"
#include "surfaces/guarded_ui_tree.h"
#include "surfaces/terminals.h"

namespace velmir::desktop {

surfaces::WindowHandle WinDesktop::foreground_window() { return desktop::foreground_window(); }

surfaces::ProcessId WinDesktop::window_process_id(surfaces::WindowHandle window) {
  return desktop::window_process_id(window);
}

std::optional<std::string> WinDesktop::process_executable(surfaces::ProcessId process_id) {
  return desktop::process_executable(process_id);
}

surfaces::ProcessSnapshot WinDesktop::process_snapshot() { return desktop::process_snapshot(); }

std::vector<surfaces::PseudoConsole> WinDesktop::pseudo_consoles() {
  return pseudo_console_windows();
}

bool WinDesktop::extension_present(std::string_view executable) {
  return surfaces::extension_present(executable, os::process_env(), surfaces::system_profile_files(),
                                     os::steady_now());
}

surfaces::ConsoleTitles WinDesktop::console_titles(const std::vector<surfaces::ProcessId>& sessions) {
  return desktop::console_titles(sessions);
}

std::uint64_t WinDesktop::tab_switch_count() { return capture::tab_switches().count.load(); }

bool WinDesktop::focus_is_password_box(surfaces::WindowHandle window) {
  return desktop::focus_is_password_box(window);
}

namespace {

surfaces::Integrity refused_or_unknown() {
  return GetLastError() == ERROR_ACCESS_DENIED ? surfaces::Integrity::denied() : surfaces::Integrity{};
}

surfaces::Integrity token_integrity(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return refused_or_unknown();
  const os::win::unique_handle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  if (size < sizeof(TOKEN_MANDATORY_LABEL)) return {};
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token, TokenIntegrityLevel, buf.data(), size, &size)) return refused_or_unknown();
  const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buf.data())->Label.Sid;
  if (sid == nullptr || !IsValidSid(sid)) return {};
  const UCHAR count = *GetSidSubAuthorityCount(sid);
  if (count == 0) return {};
  return surfaces::Integrity::of(static_cast<std::uint32_t>(*GetSidSubAuthority(sid, count - 1u)));
}

}  // namespace

surfaces::Integrity WinDesktop::process_integrity(surfaces::ProcessId process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return refused_or_unknown();
  const os::win::unique_handle owned(process);
  return token_integrity(process);
}

surfaces::Integrity WinDesktop::own_integrity() {
  static const surfaces::Integrity own = token_integrity(GetCurrentProcess());
  return own;
}

std::vector<surfaces::PseudoConsole> pseudo_console_windows() {
  std::vector<surfaces::PseudoConsole> found;
  enum_windows([&found](HWND w) {
    const auto handle = reinterpret_cast<surfaces::WindowHandle>(w);
    if (surfaces::is_pseudo_console_class(window_class(handle, 64))) {
      found.push_back({reinterpret_cast<surfaces::WindowHandle>(GetWindow(w, GW_OWNER)), window_process_id(handle)});
    }
  });
  return found;
}

void note_dialog_confirmation(WatchShared& shared, bool enter, std::int32_t x, std::int32_t y) {
  if (window_class(foreground_window(), 64) != "#32770") return;
  if (enter || shared.dialog_buttons.on_send_button(x, y, os::steady_now())) {
    shared.attachments.dialog_confirmed();
  }
}

void wake_composer_watch(std::atomic<std::uint32_t>& word) {
  WakeByAddressAll(static_cast<void*>(&word));
}

namespace {

// Waits up to one period, or until a tab switch; a switch already flagged skips the wait.
void wait_for_next_pass() {
  capture::tab_switches().wait_for_switch([](std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    WaitOnAddress(static_cast<void*>(&word), &seen, sizeof(seen),
                  static_cast<DWORD>(capture::kComposerWatchPeriod.count()));
  });
}

void composer_watch_body(const WatchWindows& windows) {
  os::win::ComApartment com(COINIT_APARTMENTTHREADED);
  std::string error;
  // A provider that stops answering costs one time-out per pause, not one per call.
  std::unique_ptr<surfaces::UiTree> tree =
      surfaces::guard_ui_tree(make_ui_automation_tree(error), [] { return os::steady_now(); });
  if (!tree) {
    // Desktop applications resolve by their executable without UI Automation, so the
    // watch goes on; only what must be read from the screen stays unseen.
    os::write_stderr("composer watch unavailable (" + error +
                     "); paste that arrives without a keystroke will not be seen\n");
  }
  WinDesktop desktop(tree.get());
  WatchShared& shared = *windows.shared;
  capture::ComposerWatchEnv env;
  env.desktop = &desktop;
  env.targets = &shared.targets;
  env.buttons = &shared.buttons;
  env.mailbox = &shared.mailbox;
  env.foreground_class = [] { return window_class(foreground_window(), 64); };
  env.show_notice = [card = windows.card](const ui::Notice& n) {
    if (card != nullptr) card->show(n);
  };
  env.update_badge = [presence = windows.presence](const std::optional<surfaces::WatchTarget>& t) {
    if (presence == nullptr) return;
    // The resolution of this very pass: never older than the pass.
    presence->post(current_marker_targets(t ? std::optional(t->window) : std::nullopt));
  };
  env.attachments = &shared.attachments;
  env.coverage = shared.coverage.get();
  env.post_composer_text = [main_window = windows.main_window] {
    PostMessageW(main_window, kComposerTextMessage, 0, 0);
  };
  // The dialog step: while an upload dialog of the watched program is in front, keep its
  // file-name text and the places of its confirming buttons (capture::read_upload_dialog
  // says when its own child windows are read instead of UI Automation).
  env.dialog_in_front = [&tree, &shared](const std::optional<surfaces::WatchTarget>& last) {
    if (!last) return;
    const surfaces::WindowHandle dialog = foreground_window();
    if (foreground_executable() != last->executable) return;
    wchar_t title[257] = {};
    const int n = GetWindowTextW(reinterpret_cast<HWND>(dialog), title, 257);
    const std::string t = os::narrow(title, static_cast<std::size_t>(std::max(n, 0)));
    auto upload = capture::read_upload_dialog(tree.get(), dialog, t, [dialog] { return read_dialog_windows(dialog); });
    if (!upload) return;
    shared.dialog_buttons.publish_send_buttons(std::move(upload->confirm), os::steady_now());
    if (upload->file_name) shared.attachments.dialog_text(last->executable, std::move(*upload->file_name));
  };
  env.dialog_gone = [&shared] {
    shared.dialog_buttons.clear_send_buttons();
    shared.attachments.dialog_gone(
        os::steady_now(), [](const std::string& p) { return os::file_size(p); },
        [](std::string_view p) { return os::is_absolute_path(p); });
  };
  shared.coverage->ui_automation.store(tree != nullptr);
  capture::ComposerWatch watch(env);
  // For --status in another process: rewritten at each change and once a minute.
  reporting::CoverageStatusWriter status(reporting::coverage_status_path(storage::data_dir(os::process_env())),
                                         os::unix_seconds_now());
  for (;;) {
    wait_for_next_pass();
    try {
      surfaces::start_ui_pass(tree.get());
      watch.pass(os::steady_now());
      (void)status.tick(*shared.coverage, os::unix_seconds_now());
    } catch (...) {
      // A pass that failed finds nothing; the next one starts afresh.
    }
  }
}

}  // namespace

bool start_composer_watch(const WatchWindows& windows) noexcept {
  if (windows.shared == nullptr) return false;
  start_focus_events(*windows.shared);
  try {
    std::thread([windows]() noexcept {
      os::set_current_thread_name("velmir-composer");
      try {
        composer_watch_body(windows);
      } catch (...) {
      }
    }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace velmir::desktop
