#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/badge_scene.h"
#include "desktop/enum_windows.h"
#include "desktop/probe_commands.h"
#include "desktop/queries.h"
#include "desktop/watch.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/win/handles.h"
#include "shell/dispatch.h"
#include "shell/probes.h"
#include "surfaces/guarded_ui_tree.h"

namespace velmir::desktop {
namespace {

// Visible top-level windows in the system's order (top first).
std::vector<surfaces::WindowHandle> visible_top_level_windows() {
  std::vector<surfaces::WindowHandle> windows;
  enum_windows([&windows](HWND w) {
    if (IsWindowVisible(w)) windows.push_back(reinterpret_cast<surfaces::WindowHandle>(w));
  });
  return windows;
}

// The probes' trees are guarded as the composer watch's is: each reading is bounded, and
// a provider that stops answering is left alone for a while.
std::unique_ptr<surfaces::UiTree> probe_tree(std::string& error) {
  return surfaces::guard_ui_tree(make_ui_automation_tree(error), [] { return os::steady_now(); });
}

// Where "--probe-focus --tree" writes: the file named after --tree, or one in the current
// folder.
std::string tree_file(const shell::Args& args) {
  const auto named = shell::flag_value(args, "--tree");
  if (named && !named->starts_with("--")) return *named;
  return "velmir-focus-tree.txt";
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
    auto tree = com.ok() ? probe_tree(error) : nullptr;
    WinDesktop desktop(tree.get());
    shell::ForegroundProbe probe;
    console.out(shell::ForegroundProbe::kBanner);
    loop_every(std::chrono::milliseconds(500), [&] {
      surfaces::start_ui_pass(tree.get());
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
    auto tree = com.ok() ? probe_tree(error) : nullptr;
    surfaces::start_ui_pass(tree.get());
    WinDesktop desktop(tree.get());
    shell::run_terminal_probe(desktop, tree.get(), visible_top_level_windows(), console);
    return 0;
  };
  c.probe_focus = [](const shell::Args& args, os::Console& console) -> int {
    os::win::ComApartment com(COINIT_APARTMENTTHREADED);
    std::string error = com.ok() ? std::string() : os::win::win32_error_text(static_cast<DWORD>(com.result()));
    auto tree = com.ok() ? probe_tree(error) : nullptr;
    if (!tree) {
      console.err("could not start UI Automation: " + error + "\n");
      return 1;
    }
    const bool dump = shell::has_arg(args, "--tree");
    const std::string path = dump ? tree_file(args) : std::string();
    console.out(shell::FocusProbe::kBanner);
    shell::FocusProbe probe;
    std::string dumps;  // every dump of this run, rewritten whole each time
    loop_every(std::chrono::seconds(1), [&] {
      surfaces::start_ui_pass(tree.get());
      const std::string executable = foreground_executable_or("?");
      if (!probe.pass(executable, shell::read_focus(*tree), console) || !dump) return;
      // The dump is a separate reading with its own bound: it walks the whole window.
      surfaces::start_ui_pass(tree.get());
      const std::string text = shell::tree_dump(*tree, foreground_window(), executable);
      dumps += (dumps.empty() ? "" : "\n") + text;
      if (auto w = os::write_file_atomic(path, dumps); !w) {
        console.err("warning: could not write the tree to " + path + ": " + w.error() + "\n");
      } else {
        console.out("  tree written to " + path + "\n\n");
      }
    });
  };
  c.probe_send = [](const shell::Args&, os::Console& console) -> int {
    os::win::ComApartment com(COINIT_APARTMENTTHREADED);
    std::string error = com.ok() ? std::string() : os::win::win32_error_text(static_cast<DWORD>(com.result()));
    auto tree = com.ok() ? probe_tree(error) : nullptr;
    if (!tree) {
      console.err("UI Automation unavailable: " + error + "\n");
      return 1;
    }
    console.out(shell::SendProbe::kBanner);
    shell::SendProbe probe;
    loop_every(std::chrono::milliseconds(700), [&] {
      surfaces::start_ui_pass(tree.get());
      probe.pass(*tree, foreground_executable_or(""), console);
    });
  };
}

}  // namespace velmir::desktop
