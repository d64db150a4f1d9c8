// The probes: what the catalog, the terminal rules and UI Automation make of the desktop,
// printed for a person checking coverage. Each pass reads the desktop through the same
// interfaces the agent uses and only formats what they answer; the loops and the
// Windows side live with the desktop shell.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/console.h"
#include "surfaces/browser_gate.h"
#include "surfaces/desktop.h"
#include "surfaces/ui_tree.h"
#include "ui/badge.h"

namespace velmir::shell {

// "0x" and the handle in lowercase hexadecimal.
std::string format_window_handle(surfaces::WindowHandle window);

// "--probe": prints the foreground application each time it changes.
class ForegroundProbe {
 public:
  static constexpr std::string_view kBanner =
      "velmir-agent \u00b7 probe. Focus each AI app in turn; ctrl-c to stop.\n\n";
  // One pass (every 500 ms). `tree` may be null when UI Automation is unavailable.
  void pass(surfaces::Desktop& desktop, surfaces::UiTree* tree, surfaces::Instant now, os::Console& console);

 private:
  std::optional<std::string> last_;
  surfaces::AddressBarCache address_bar_;
};

// "--probe-terminals": every visible top-level window of a terminal surface, its sessions
// and the verdict. `tree` may be null (selected tabs then cannot be read).
void run_terminal_probe(surfaces::Desktop& desktop, surfaces::UiTree* tree,
                        const std::vector<surfaces::WindowHandle>& visible_windows, os::Console& console);

// "--probe-markers": the windows the badge's enumeration keeps, the catalogued ones among
// them, and the targets that would carry a badge now.
void run_marker_probe(surfaces::Desktop& desktop, const std::vector<surfaces::WindowHandle>& windows,
                      const std::vector<ui::MarkerTarget>& targets, os::Console& console);

// One entry of focus_chain.
struct FocusElement {
  int depth = 0;  // 0 for the focused control, then its ancestors
  std::string name;
  std::string automation_id;
  std::string class_name;
  std::int32_t control_type = 0;
  std::optional<std::string> tag;  // "search bar", "assistant", "Copilot"
  // The element is, or might be, a password box: its name is left out (some providers
  // give the field's text as its name).
  bool password = false;
  bool operator==(const FocusElement&) const = default;
};

// The focused control and up to four of its ancestors in the control view; empty when
// nothing is focused or the focus is the desktop or a whole window.
std::vector<FocusElement> focus_chain(surfaces::UiTree& tree);

struct FocusReading {
  std::vector<FocusElement> chain;
  // The provider named the desktop or a whole window as the focus: the focus is unknown.
  bool window_level = false;
};
FocusReading read_focus(surfaces::UiTree& tree);

// "--probe-focus --tree": the shape of the foreground window's tree for support to send
// back: the focus path from the window down, then the window's tree (at most
// kTreeDumpElements elements, kTreeDumpDepth levels). Control types, class names,
// automation ids and framework ids only; never a name or a value.
inline constexpr std::size_t kTreeDumpElements = 400;
inline constexpr int kTreeDumpDepth = 12;
std::string tree_dump(surfaces::UiTree& tree, surfaces::WindowHandle foreground, const std::string& executable);

// "--probe-focus": prints the chain each time it changes.
class FocusProbe {
 public:
  static constexpr std::string_view kBanner =
      "velmir-agent \u00b7 focus probe\nClick into the box you want covered. ctrl-c to stop.\n\n";
  // True when something was printed (the focus changed).
  bool pass(const std::string& executable, const FocusReading& focus, os::Console& console);

 private:
  std::optional<std::string> last_;
};

// "--probe-send": the buttons near the focused composer, each time the foreground
// application changes.
class SendProbe {
 public:
  static constexpr std::string_view kBanner =
      "velmir-agent \u00b7 send-button probe\n"
      "focus the app you want to check, with a prompt typed. ctrl-c to stop.\n\n";
  // One pass (every 700 ms); `executable` is empty when nothing is in front.
  void pass(surfaces::UiTree& tree, const std::string& executable, os::Console& console);

 private:
  std::string last_;
};

}  // namespace velmir::shell
