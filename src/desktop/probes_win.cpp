#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/agent_windows.h"
#include "desktop/probe_commands.h"
#include "desktop/queries.h"
#include "desktop/watch.h"
#include "os/win/handles.h"
#include "shell/probes.h"

namespace velmir::desktop {
namespace {

// Visible top-level windows in the system's order (top first).
std::vector<surfaces::WindowHandle> visible_top_level_windows() {
  std::vector<surfaces::WindowHandle> windows;
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        if (IsWindowVisible(w)) {
          reinterpret_cast<std::vector<surfaces::WindowHandle>*>(p)->push_back(
              reinterpret_cast<surfaces::WindowHandle>(w));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::string foreground_executable_or(const char* none) {
  return foreground_executable().value_or(none);
}

// Looping probes run until the process is interrupted (ctrl-c). The console writes each
// text straight to its handle, so a reader of a pipe sees every line as it is printed.
[[noreturn]] void loop_every(std::chrono::milliseconds period, const std::function<void()>& pass) {
  for (;;) {
    pass();
    Sleep(static_cast<DWORD>(period.count()));
  }
}

}  // namespace

void add_probe_commands(shell::Commands& c) {
  c.probe = [](const shell::Args&, os::Console& console) -> int {
    os::win::ComApartment com(COINIT_APARTMENTTHREADED);
    std::string error;
    // Without UI Automation the probe still names applications; addresses stay unread.
    auto tree = com.ok() ? make_ui_automation_tree(error) : nullptr;
    WinDesktop desktop(tree.get());
    shell::ForegroundProbe probe;
    console.out(shell::ForegroundProbe::kBanner);
    loop_every(std::chrono::milliseconds(500), [&] {
      probe.pass(desktop, tree.get(), std::chrono::steady_clock::now(), console);
    });
  };
  c.probe_markers = [](const shell::Args&, os::Console& console) {
    // A probe has no composer watch of its own, so no resolution names a watched window.
    WinDesktop desktop(nullptr);
    shell::run_marker_probe(desktop, marker_candidate_windows(), current_marker_targets(std::nullopt), console);
    return 0;
  };
  c.probe_terminals = [](const shell::Args&, os::Console& console) {
    os::win::ComApartment com(COINIT_APARTMENTTHREADED);
    std::string error;
    auto tree = com.ok() ? make_ui_automation_tree(error) : nullptr;
    WinDesktop desktop(tree.get());
    shell::run_terminal_probe(desktop, tree.get(), visible_top_level_windows(), console);
    return 0;
  };
  c.probe_focus = [](const shell::Args&, os::Console& console) -> int {
    os::win::ComApartment com(COINIT_APARTMENTTHREADED);
    std::string error = com.ok() ? std::string() : os::win::win32_error_text(static_cast<DWORD>(com.result()));
    auto tree = com.ok() ? make_ui_automation_tree(error) : nullptr;
    if (!tree) {
      console.err("could not start UI Automation: " + error + "\n");
      return 1;
    }
    console.out(shell::FocusProbe::kBanner);
    shell::FocusProbe probe;
    loop_every(std::chrono::seconds(1), [&] {
      probe.pass(foreground_executable_or("?"), shell::focus_chain(*tree), console);
    });
  };
  c.probe_send = [](const shell::Args&, os::Console& console) -> int {
    os::win::ComApartment com(COINIT_APARTMENTTHREADED);
    std::string error = com.ok() ? std::string() : os::win::win32_error_text(static_cast<DWORD>(com.result()));
    auto tree = com.ok() ? make_ui_automation_tree(error) : nullptr;
    if (!tree) {
      console.err("UI Automation unavailable: " + error + "\n");
      return 1;
    }
    console.out(shell::SendProbe::kBanner);
    shell::SendProbe probe;
    loop_every(std::chrono::milliseconds(700), [&] { probe.pass(*tree, foreground_executable_or(""), console); });
  };
}

}  // namespace velmir::desktop
