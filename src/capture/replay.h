// Replays a script of input events through the agent's own handlers with a simulated
// clock, and tells what the agent would print, show, report and inject. Security teams
// use it to see what a policy and a prompt lead to; tests use it for whole scenarios.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "judgement/policy.h"
#include "reporting/records.h"
#include "storage/switches.h"
#include "ui/notice.h"

namespace velmir::capture {

struct ReplayOptions {
  std::optional<judgement::TenantPolicy> policy;  // none: every destination is allowed
  bool auto_redact = false;
  storage::BlockAction block_action = storage::BlockAction::Both;
  bool verbose = false;
};

// One line of a script: the command word and the text after its first blank, exactly.
struct ScriptEvent {
  int line = 0;
  std::string command;
  std::string arg;
};

// Every non-blank, non-comment line checked for a known command and well-formed arguments;
// the error names the first bad line ("line 3: ...").
std::expected<std::vector<ScriptEvent>, std::string> parse_replay_script(std::string_view script);

// What the replayed agent did, in the order it did it.
struct ReplayRecord {
  enum class Kind { Input, Console, Notice, HideNotice, Report, Inject };
  Kind kind = Kind::Console;
  // Input: the script line, what was pressed or clicked, and whether it was swallowed.
  int line = 0;
  std::string what;
  bool swallowed = false;
  // Console: one printed line without its line break, and its stream.
  bool to_stderr = false;
  std::string text;  // also the text of an Inject
  // Notice: its content and, for a block notice, the buttons it offers.
  ui::Notice notice;
  std::vector<std::string> buttons;
  // HideNotice: whether a notice was showing.
  bool was_visible = false;
  reporting::ReportJob job;  // Report
  std::string action;        // Inject: "enter", "type" or "replace"
};

// The buttons a block notice offers under the block action, in their order.
std::vector<std::string> block_notice_buttons(storage::BlockAction action);

// Runs the events in order, handing each record to `sink` as it happens. Fails at an
// event the replayed user could not have performed (choosing a button no notice offers,
// attaching a file with nothing watched); records up to that point have been handed over.
std::expected<void, std::string> run_replay(const std::vector<ScriptEvent>& events,
                                            const ReplayOptions& options,
                                            const std::function<void(const ReplayRecord&)>& sink);

// One compact JSON object, without a line break.
std::string replay_json(const ReplayRecord& record);
// The readable form: console lines as printed, the rest as short "> " lines; none for
// records the readable form leaves out (keys let through, hiding a notice already gone).
std::optional<std::string> replay_readable(const ReplayRecord& record);

}  // namespace velmir::capture
