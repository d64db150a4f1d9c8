#include "desktop/tray.h"

#include <windows.h>
#include <shellapi.h>

#include <thread>

#include "accounts/signin.h"
#include "desktop/ui_language.h"
#include "os/env.h"
#include "os/open_url.h"
#include "os/process.h"
#include "os/wide_win.h"
#include "os/win/gdi.h"
#include "runtime/session_watch.h"
#include "runtime/system_ports.h"
#include "storage/session.h"
#include "storage/switches.h"

namespace velmir::desktop {

namespace {

constexpr UINT kIconId = 1;
constexpr UINT_PTR kRefreshTimer = 1;

// Signed in: as the session watch last read the stored session. Never read here: this is
// the hooks' thread, and reading the session means the disk and its decryption.
ui::SignedIn signed_in() { return runtime::session_watch().who(); }

template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
  const std::u16string units = ui::fit_field(text, N);
  std::copy(units.begin(), units.end(), field);
  field[units.size()] = L'\0';
}

void open_console() {
  const bool in = signed_in().has_value();
  if (auto url = ui::console_page(storage::console_base_url(os::process_env()), in)) {
    (void)os::open_url(*url);
  }
}

ui::TrayMouse mouse_event(LPARAM lp) {
  switch (LOWORD(lp)) {
    case WM_LBUTTONUP: return ui::TrayMouse::LeftUp;
    case WM_RBUTTONUP: return ui::TrayMouse::RightUp;
    case WM_LBUTTONDBLCLK: return ui::TrayMouse::LeftDoubleClick;
    case NIN_BALLOONUSERCLICK: return ui::TrayMouse::BalloonClick;
    default: return ui::TrayMouse::Other;
  }
}

}  // namespace

Tray::~Tray() {
  if (hwnd() != nullptr) remove_icon();
}

NOTIFYICONDATAW Tray::icon_data() const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = hwnd();
  d.uID = kIconId;
  return d;
}

void Tray::add_icon() {
  VELMIR_CHECK_THREAD(window_thread_);
  NOTIFYICONDATAW d = icon_data();
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kTrayIconMessage;
  // The shell copies the icon; ours is released when this returns.
  os::win::unique_hicon icon(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                             IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                             GetSystemMetrics(SM_CYSMICON), 0)));
  d.hIcon = icon.get();
  copy_field(d.szTip, ui::tray_tooltip(signed_in(), language_));
  Shell_NotifyIconW(NIM_ADD, &d);
  icon_added_ = true;
}

void Tray::remove_icon() {
  VELMIR_CHECK_THREAD(window_thread_);
  if (!icon_added_) return;
  NOTIFYICONDATAW d = icon_data();
  Shell_NotifyIconW(NIM_DELETE, &d);
  icon_added_ = false;
}

void Tray::update_tooltip() {
  if (hwnd() == nullptr) return;
  NOTIFYICONDATAW d = icon_data();
  d.uFlags = NIF_TIP;
  copy_field(d.szTip, ui::tray_tooltip(signed_in(), language_));
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

void Tray::show_balloon(const ui::Balloon& b) {
  if (hwnd() == nullptr) return;
  NOTIFYICONDATAW d = icon_data();
  d.uFlags = NIF_TIP | NIF_INFO;
  d.dwInfoFlags = NIIF_INFO;
  copy_field(d.szTip, ui::tray_tooltip(signed_in(), language_));
  copy_field(d.szInfoTitle, b.title);
  copy_field(d.szInfo, b.text);
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

void Tray::start_sign_in() {
  if (sign_in_running_.exchange(true)) return;
  try {
    std::thread([tray = hwnd()] {
      try {
        os::set_current_thread_name("velmir-signin");
        const accounts::SignInOutcome r = runtime::browser_sign_in(os::process_env());
        // The tray's answer to the finish reads the account from memory.
        runtime::session_watch().reload(os::process_env());
        WPARAM code = r.kind == accounts::SignInOutcome::Kind::SignedIn   ? 1
                      : r.kind == accounts::SignInOutcome::Kind::TimedOut ? 2
                                                                          : 0;
        PostMessageW(tray, kTraySignInFinished, code, 0);
      } catch (...) {
        PostMessageW(tray, kTraySignInFinished, 0, 0);
      }
    }).detach();
  } catch (...) {
    sign_in_running_ = false;
  }
}

void Tray::show_menu() {
  VELMIR_CHECK_THREAD(window_thread_);
  os::win::unique_hmenu menu(CreatePopupMenu());
  if (!menu) return;
  for (const ui::TrayMenuItem& item : ui::tray_menu(signed_in(), language_)) {
    if (item.label.empty()) {
      AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu.get(), item.command == 0 ? MF_STRING | MF_GRAYED : MF_STRING,
                  static_cast<UINT_PTR>(item.command), os::wide(item.label).c_str());
    }
  }
  POINT p{};
  GetCursorPos(&p);
  SetForegroundWindow(hwnd());
  TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, p.x, p.y, 0, hwnd(), nullptr);
  // Without it the menu would not close when the user clicks elsewhere.
  PostMessageW(hwnd(), WM_NULL, 0, 0);
}

void Tray::on_refresh() {
  ui::NudgeState state{sign_in_nudged_.load()};
  const bool nudge = ui::nudge_on_tick(state, signed_in().has_value());
  sign_in_nudged_ = state.nudged;
  if (nudge) show_balloon(ui::nudge_balloon(language_));
  update_tooltip();
}

LRESULT Tray::handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  VELMIR_CHECK_THREAD(window_thread_);
  if (taskbar_created_ != 0 && msg == taskbar_created_) {
    add_icon();
    return 0;
  }
  switch (msg) {
    case kTrayIconMessage:
      switch (ui::tray_icon_response(mouse_event(lp), signed_in().has_value())) {
        case ui::TrayResponse::OpenMenu: show_menu(); break;
        case ui::TrayResponse::StartSignIn: start_sign_in(); break;
        case ui::TrayResponse::Nothing: break;
      }
      return 0;
    case kTraySecondStart: {
      const ui::SignedIn who = signed_in();
      if (who) {
        show_balloon(ui::running_balloon(who, language_));
        show_menu();
      } else {
        start_sign_in();
      }
      return 0;
    }
    case kTraySignInFinished: {
      sign_in_running_ = false;
      if (wp == 1) {
        sign_in_nudged_ = false;
        show_balloon(ui::sign_in_finished_balloon(1, signed_in().value_or(""), language_));
      } else {
        show_balloon(ui::sign_in_finished_balloon(wp, "", language_));
      }
      update_tooltip();
      return 0;
    }
    case kTrayQuit: {
      NOTIFYICONDATAW d = icon_data();
      Shell_NotifyIconW(NIM_DELETE, &d);
      icon_added_ = false;
      KillTimer(w, kRefreshTimer);
      PostQuitMessage(0);
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case ui::kTrayCommandSignIn:
          start_sign_in();
          break;
        case ui::kTrayCommandSignOut:
          if (const auto cleared = storage::clear_session(os::process_env()); !cleared) {
            show_balloon(ui::sign_out_failed_balloon(cleared.error(), language_));
            break;
          }
          runtime::session_watch().set(std::nullopt);
          sign_in_nudged_ = true;  // no nudge right after an explicit sign-out
          update_tooltip();
          show_balloon(ui::signed_out_balloon(language_));
          break;
        case ui::kTrayCommandOpenConsole:
          open_console();
          break;
        default:
          break;
      }
      return 0;
    case WM_TIMER:
      if (wp == kRefreshTimer) on_refresh();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

bool Tray::create(bool first_run) {
  WNDCLASSEXW wc{};
  wc.lpszClassName = kTrayClass;
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  language_ = ui_language();
  if (!WindowOwner::create(wc, 0, L"Velmir", 0, 0, 0, 0, 0)) return false;
  add_icon();
  SetTimer(hwnd(), kRefreshTimer, 60000, nullptr);
  if (signed_in()) return true;
  storage::needs_sign_in = true;
  if (first_run) {
    start_sign_in();
  } else if (!sign_in_nudged_.exchange(true)) {
    update_tooltip();
    show_balloon(ui::nudge_balloon(language_));
  }
  return true;
}

}  // namespace velmir::desktop
