// The desktop as plain data: windows, processes and pseudo consoles, handed to the
// surface rules by the Win32 side (or by a test fixture).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::surfaces {

class UiTree;

// A window handle carried as a number so that portable code never sees <windows.h>.
// 0 is "no window".
using WindowHandle = std::uintptr_t;
using ProcessId = std::uint32_t;
using Instant = std::chrono::steady_clock::time_point;

// One process of a snapshot.
struct ProcessEntry {
  ProcessId process_id = 0;
  // The creator's id as the system reports it: it may name a process that has ended or
  // whose id was reused, so walks over parents must expect cycles.
  ProcessId parent_process_id = 0;
  std::string executable;  // file name only, ASCII-lowercased
  bool operator==(const ProcessEntry&) const = default;
};

// Every process, in the order the system enumerates them.
using ProcessSnapshot = std::vector<ProcessEntry>;

// A top-level pseudo-console window: the hidden window a terminal's tab session owns.
struct PseudoConsole {
  WindowHandle owner = 0;  // the terminal window that shows the session
  ProcessId process_id = 0;
};

// True for the class name of a pseudo-console window ("PseudoConsoleWindow", any ASCII case).
bool is_pseudo_console_class(std::string_view class_name);

// The class of Windows' credential prompts: the name contains "credential" in any ASCII
// case. (Standard dialogs all share the class "#32770", so a class name says nothing about
// a dialog asking for a password.)
bool is_credential_class(std::string_view class_name);

// A standard password edit box, told by its class name and window style (ES_PASSWORD on
// an edit or rich edit control).
bool is_password_box(std::string_view class_name, std::uint32_t style);

using ConsoleTitles = std::map<ProcessId, std::string>;

// A process's mandatory integrity level as its token carries it (the label's last
// sub-authority: 0x1000 low, 0x2000 medium, 0x3000 high, 0x4000 system), or why it could
// not be read. A process that refuses even a limited query is one above the asker.
struct Integrity {
  enum class Kind : std::uint8_t { Unknown, Level, Denied };
  Kind kind = Kind::Unknown;
  std::uint32_t level = 0;
  static Integrity of(std::uint32_t level) { return {Kind::Level, level}; }
  static Integrity denied() { return {Kind::Denied, 0}; }
};

// Whether a window's process runs above the agent, so that its input and its UI are out
// of the agent's reach: a higher level, or a refused query. Nothing known of either side
// claims nothing.
bool runs_above(const Integrity& target, const Integrity& own);

// What foreground resolution asks of the desktop. The Win32 side answers from the system;
// tests answer from fixtures. Every query fails quietly: 0, none or an empty list.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual WindowHandle foreground_window() = 0;
  virtual ProcessId window_process_id(WindowHandle window) = 0;
  // Lowercase executable file name, or none when the process cannot be opened.
  virtual std::optional<std::string> process_executable(ProcessId process_id) = 0;
  virtual ProcessSnapshot process_snapshot() = 0;
  virtual std::vector<PseudoConsole> pseudo_consoles() = 0;
  // Console titles of the given sessions; sessions without a readable title are absent.
  virtual ConsoleTitles console_titles(const std::vector<ProcessId>& sessions) = 0;
  // Whether the organisation's browser extension covers this browser.
  virtual bool extension_present(std::string_view executable) = 0;
  // The keyboard hook's count of tab switches.
  virtual std::uint64_t tab_switch_count() = 0;
  // This thread's UI tree, or nullptr when UI Automation is unavailable.
  virtual UiTree* ui_tree() = 0;
  // Whether the control with the focus in the window's thread is a standard password box
  // (asked of the window system, so it answers without UI Automation too).
  virtual bool focus_is_password_box(WindowHandle /*window*/) { return false; }
  // The integrity level of a process, and of this one.
  virtual Integrity process_integrity(ProcessId /*process_id*/) { return {}; }
  virtual Integrity own_integrity() { return {}; }
};

}  // namespace velmir::surfaces
