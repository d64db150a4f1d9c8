// The script language of `velmir-check replay`: one event per line, checked as a whole
// before anything runs, and the key chords and targets its lines name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/keys.h"
#include "surfaces/catalog.h"

namespace velmir::check::replay {

// One line of a script: the command word and the text after its first blank, exactly.
struct ScriptEvent {
  int line = 0;
  std::string command;
  std::string arg;
};

// Every non-blank, non-comment line checked for a known command and well-formed arguments;
// the error names the first bad line ("line 3: ...").
std::expected<std::vector<ScriptEvent>, std::string> parse_replay_script(std::string_view script);

// "line 3: what".
std::string line_error(int line, std::string_view what);

// The arguments of the lines, for events that parse_replay_script has already accepted.
struct TargetLine {
  std::string executable;
  surfaces::WatchWhen watch = surfaces::WatchWhen::Always;
  std::string label;
};
std::optional<TargetLine> parse_target(std::string_view arg);
// "ctrl+shift+insert", "altgr+e", "enter": modifiers joined by "+", then one key.
std::optional<capture::KeyPress> parse_chord(std::string_view chord);
std::optional<std::int64_t> parse_millis(std::string_view s);
// "send-anyway" or "redact" as the notice's choice code.
std::optional<int> choice_code(std::string_view arg);
std::vector<std::string> split_blanks(std::string_view s);

}  // namespace velmir::check::replay
