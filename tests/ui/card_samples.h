// The notices the agent really shows, built by the code that builds them (the judgement,
// the first-use notice, the preview), for tests of what the card makes of them.
#pragma once

#include <string>
#include <vector>

#include "capture/composer_watch.h"
#include "capture/send.h"
#include "storage/switches.h"
#include "ui/notice.h"
#include "ui/notice_preview.h"

namespace velmir::ui::test {

// One card the tests draw: `what` labels failures, and `expanded` and `action` give the card's
// state and block setting, defaulting to collapsed with both block buttons allowed.
struct CardSample {
  std::string what;
  Notice notice;
  bool expanded = false;
  storage::BlockAction action = storage::BlockAction::Both;
};

// Builds a notice through capture::compose_notice, the same path the agent takes, from an outcome
// of the given kind and categories. The tenant verdict callback ignores the tool it is asked about
// and returns `verdict` every time, so one destination can come out warned or prohibited just by
// choosing the verdict.
inline Notice judged(capture::OutcomeKind kind, std::vector<std::string> categories, std::string destination,
                     judgement::VerdictKind verdict = judgement::VerdictKind::Allow) {
  capture::JudgementEnv env;
  env.tenant_verdict = [verdict](std::string_view) {
    judgement::PolicyVerdict v;
    v.kind = verdict;
    return v;
  };
  capture::Outcome o;
  o.kind = kind;
  o.categories = std::move(categories);
  return capture::compose_notice(o, destination, env);
}

inline std::vector<CardSample> card_samples() {
  using capture::OutcomeKind;
  using storage::BlockAction;
  // Built once and shared by the two first-use samples, which differ only in being expanded.
  const Notice disclosure = capture::disclosure_notice("ChatGPT");
  // Three categories, so the title lists several. The three block samples below share this notice
  // and differ only in the card's BlockAction.
  const Notice block = judged(OutcomeKind::Blocked, {"credit_card", "api_key", "ssn"}, "ChatGPT");
  // Index 3 is read below, so the preview list needs at least four entries; the preview test pins
  // it at exactly four.
  const std::vector<Notice>& preview = notice_preview_samples();
  return {
      {"first use", disclosure},
      {"first use, what's recorded", disclosure, true},
      {"block, both", block},
      {"block, redact only", block, false, BlockAction::RedactOnly},
      {"block, override only", block, false, BlockAction::OverrideOnly},
      {"unapproved tool, warned", judged(OutcomeKind::Blocked, {"unapproved_app"}, "DeepSeek",
                                         judgement::VerdictKind::Warn)},
      {"unapproved tool, prohibited", judged(OutcomeKind::Blocked, {"unapproved_app"}, "DeepSeek",
                                             judgement::VerdictKind::Block)},
      {"paste too large", judged(OutcomeKind::Blocked, {std::string(capture::kUnjudgedPaste)}, "ChatGPT")},
      {"sent anyway", judged(OutcomeKind::Overridden, {"credit_card", "attachment"}, "Claude")},
      {"reading", judged(OutcomeKind::Settled, {"api_key"}, "Microsoft Copilot \u00b7 Word")},
      {"note", preview[3]},
      {"note, more", preview[3], true},
  };
}

}  // namespace velmir::ui::test
