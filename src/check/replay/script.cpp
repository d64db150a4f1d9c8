/*
 * Parses the replay script language into events, checking every line before any of them runs. It
 * also provides the small parsers the engine applies again to accepted arguments: key chords,
 * targets, wait times, notice choices and blank-separated file lists. parse_replay_script splits
 * the text into lines, skips blank lines and # comments, cuts each line at its first blank into
 * command and argument, and hands the event to check_event, which uses those same parsers. The
 * first bad line ends the parse with an error naming it, and no partial event list is returned.
 */
#include "check/replay/script.h"

#include "capture/keys.h"
#include "text/unicode.h"
#include "ui/notice.h"

namespace velmir::check::replay {
namespace {

namespace vk = capture::vk;

struct NamedKey {
  std::string_view name;
  std::uint32_t vk;
};

// Names are matched exactly against the lower-cased key part of a chord, and before the letter,
// digit and function-key rules in key_code; several keys have two names, such as enter and return.
constexpr NamedKey kNamedKeys[] = {
    {"enter", vk::Return},   {"return", vk::Return}, {"backspace", vk::Back},
    {"tab", vk::Tab},        {"escape", vk::Escape}, {"esc", vk::Escape},
    {"space", 0x20},         {"delete", 0x2E},       {"del", 0x2E},
    {"insert", vk::Insert},  {"ins", vk::Insert},    {"home", 0x24},
    {"end", 0x23},           {"pageup", 0x21},       {"pagedown", 0x22},
    {"left", 0x25},          {"up", 0x26},           {"right", 0x27},
    {"down", 0x28},          {"capslock", vk::Capital},
};

std::optional<std::uint32_t> key_code(std::string_view name) {
  for (const auto& k : kNamedKeys) {
    if (k.name == name) return k.vk;
  }
  // Letters and digits map onto consecutive codes from a base, so "c" gives 0x41 + 2 = 0x43 and
  // "7" gives 0x30 + 7 = 0x37. Only lower-case letters match, which parse_chord ensures.
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return 0x41 + (name[0] - 'a');
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return 0x30 + (name[0] - '0');
  // Function keys f1 to f12: "f12" gives 0x70 + 11 = 0x7B, while "f0", "f13" or "fx" give no key.
  // A lone "f" has already been taken as a letter above.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 12) return 0x70 + (n - 1);
  }
  return std::nullopt;
}

// Compares the WATCH word with each mode's name, so its spelling and case must match
// watch_when_name exactly.
std::optional<surfaces::WatchWhen> watch_when_from(std::string_view name) {
  for (auto w : {surfaces::WatchWhen::Always, surfaces::WatchWhen::IfAITabActive,
                 surfaces::WatchWhen::IfAIProcessRunning, surfaces::WatchWhen::IfAIPaneFocused}) {
    if (surfaces::watch_when_name(w) == name) return w;
  }
  return std::nullopt;
}

}  // namespace

std::optional<capture::KeyPress> parse_chord(std::string_view chord) {
  // The whole chord is lower-cased first, so "Ctrl+Shift+Insert" and "ctrl+shift+insert" parse
  // alike.
  const std::string lower = text::to_lower_ascii(chord);
  std::string_view rest = lower;
  capture::KeyPress k;
  while (true) {
    // Every piece before a '+' must be a modifier and the piece after the last '+' is the key.
    // Modifiers may come in any order and a repeated one is harmless, but an empty piece, as in
    // "ctrl++", is refused.
    auto plus = rest.find('+');
    if (plus == std::string_view::npos) break;
    std::string_view mod = rest.substr(0, plus);
    if (mod == "ctrl" || mod == "control") {
      k.ctrl = true;
    } else if (mod == "shift") {
      k.shift = true;
    } else if (mod == "alt") {
      k.alt = true;
    } else if (mod == "altgr") {
      // Windows reports AltGr as Control and Alt held together.
      k.ctrl = k.alt = true;
    } else {
      return std::nullopt;
    }
    rest = rest.substr(plus + 1);
  }
  auto code = key_code(rest);
  if (!code) return std::nullopt;
  k.vk = *code;
  return k;
}

std::optional<TargetLine> parse_target(std::string_view arg) {
  auto a = arg.find(' ');
  // The executable must be a non-empty first word, WATCH a non-empty second word, and the label at
  // least one character. The label keeps its blanks and case while the executable is lower-cased,
  // so "WT.exe Always Windows Terminal" gives wt.exe, Always and "Windows Terminal".
  if (a == std::string_view::npos || a == 0) return std::nullopt;
  auto b = arg.find(' ', a + 1);
  if (b == std::string_view::npos || b == a + 1 || b + 1 >= arg.size()) return std::nullopt;
  auto watch = watch_when_from(arg.substr(a + 1, b - a - 1));
  if (!watch) return std::nullopt;
  return TargetLine{text::to_lower_ascii(arg.substr(0, a)), *watch, std::string(arg.substr(b + 1))};
}

// Splits on single spaces only and drops the empty pieces that runs of blanks leave, so "a  b "
// gives {"a", "b"}; tabs stay inside names.
std::vector<std::string> split_blanks(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto end = s.find(' ', pos);
    if (end == std::string_view::npos) end = s.size();
    if (end > pos) out.emplace_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::optional<std::int64_t> parse_millis(std::string_view s) {
  // At most ten digits and no sign, which keeps the value below 10^10 and far from int64 overflow;
  // an empty string or any other character is refused.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<int> choice_code(std::string_view arg) {
  if (arg == "send-anyway") return ui::kChoiceSendAnyway;
  if (arg == "redact") return ui::kChoiceRedact;
  return std::nullopt;
}

std::string line_error(int line, std::string_view what) {
  return "line " + std::to_string(line) + ": " + std::string(what);
}

namespace {

// Why the event is malformed, or nothing when it is fine.
std::optional<std::string> check_event(const ScriptEvent& e) {
  // Each command is checked with the same parser the engine later applies to it; clipboard, paste,
  // composer and holds take any argument, even none.
  const std::string& c = e.command;
  const std::string& a = e.arg;
  if (c == "target") {
    if (!parse_target(a)) {
      return "target needs EXE WATCH LABEL, WATCH one of Always, IfAITabActive, "
             "IfAIProcessRunning, IfAIPaneFocused";
    }
  } else if (c == "no-target" || c == "click-send" || c == "click" || c == "right-click" ||
             c == "ai-process-exits") {
    if (!a.empty()) return c + " takes no argument";
  } else if (c == "type") {
    if (a.empty()) return std::string("type needs a text");
  } else if (c == "key") {
    if (!parse_chord(a)) return "unknown key \"" + text::escape_controls(a) + "\"";
  } else if (c == "clipboard" || c == "paste" || c == "composer" || c == "holds") {
  } else if (c == "choose") {
    if (!choice_code(a)) return std::string("choose needs send-anyway or redact");
  } else if (c == "attach") {
    if (split_blanks(a).empty()) return std::string("attach needs at least one file name");
  } else if (c == "credential") {
    if (a != "on" && a != "off") return std::string("credential needs on or off");
  } else if (c == "wait") {
    if (!parse_millis(a)) return std::string("wait needs a number of milliseconds");
  } else {
    // Any other command word is unknown, including a word followed by a tab, because only a space
    // ends the command word.
    return "unknown event \"" + text::escape_controls(c) + "\"";
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<ScriptEvent>, std::string> parse_replay_script(std::string_view script) {
  // Validity is checked once for the whole script, so a bad byte anywhere fails it before any line
  // is looked at.
  if (!text::is_valid_utf8(script)) return std::unexpected(std::string("the script is not valid UTF-8"));
  std::vector<ScriptEvent> events;
  int line_no = 0;
  std::size_t pos = 0;
  while (pos < script.size()) {
    auto nl = script.find('\n', pos);
    std::string_view line = script.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? script.size() : nl + 1;
    // Blank and comment lines still count, so the line numbers in errors match the file.
    ++line_no;
    // A trailing carriage return is dropped so CRLF files parse like LF ones; leading blanks and
    // tabs go as well, but trailing blanks stay in the argument.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    ScriptEvent e;
    e.line = line_no;
    auto blank = line.find(' ');
    // The command is everything before the first space and the argument everything after it,
    // exactly, so "type  hi" has the argument " hi".
    e.command = std::string(line.substr(0, blank));
    if (blank != std::string_view::npos) e.arg = std::string(line.substr(blank + 1));
    if (auto bad = check_event(e)) return std::unexpected(line_error(line_no, *bad));
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace velmir::check::replay
