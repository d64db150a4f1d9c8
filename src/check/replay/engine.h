// The replayed agent: script events driven through the agent's own key, click and
// notice-choice handlers with a simulated clock, reported as records in the order the
// agent would act.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/replay/script.h"
#include "judgement/detectors.h"
#include "judgement/policy.h"
#include "reporting/records.h"
#include "storage/switches.h"
#include "ui/notice.h"

namespace velmir::check::replay {

struct ReplayOptions {
  std::optional<judgement::TenantPolicy> policy;  // none: every destination is allowed
  // The policy's own detectors, judged beside the built-in three; none: the built-ins alone.
  std::shared_ptr<const judgement::DetectorSet> detectors;
  bool auto_redact = false;
  storage::BlockAction block_action = storage::BlockAction::Both;
  bool verbose = false;
};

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

// Runs the events in order, handing each record to `sink` as it happens. Fails at an
// event the replayed user could not have performed (choosing a button no notice offers,
// attaching a file with nothing watched); records up to that point have been handed over.
[[nodiscard]] std::expected<void, std::string> run_replay(const std::vector<ScriptEvent>& events,
                                            const ReplayOptions& options,
                                            const std::function<void(const ReplayRecord&)>& sink);

}  // namespace velmir::check::replay
