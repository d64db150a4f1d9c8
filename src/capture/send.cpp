#include "capture/send.h"

#include <algorithm>

#include "os/console.h"
#include "surfaces/catalog.h"
#include "text/unicode.h"

namespace velmir::capture {

namespace {

using judgement::PolicyVerdict;
using judgement::VerdictKind;
using judgement::canonical_tool;
using judgement::is_web_search;

const std::string kAttachment = "attachment";

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::string app_of(std::string_view destination) {
  auto sep = destination.find(surfaces::LABEL_SEPARATOR);
  return std::string(sep == std::string_view::npos ? destination : destination.substr(0, sep));
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

PolicyVerdict JudgementEnv::verdict(std::string_view destination) const {
  if (tenant_verdict) return tenant_verdict(destination);
  return policy != nullptr ? policy->verdict(destination) : PolicyVerdict{};
}

std::string_view console_label(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Blocked: return "BLOCKED";
    case OutcomeKind::Overridden: return "SENT ANYWAY";
    case OutcomeKind::Submitted: return "SUBMITTED";
    case OutcomeKind::Settled: return "detected";
  }
  return "detected";
}

reporting::CaptureKind capture_kind_of(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Blocked: return reporting::CaptureKind::BlockedBeforeSend;
    case OutcomeKind::Overridden: return reporting::CaptureKind::OverriddenBySender;
    case OutcomeKind::Submitted: return reporting::CaptureKind::Submitted;
    case OutcomeKind::Settled: return reporting::CaptureKind::ComposerSettled;
  }
  return reporting::CaptureKind::Submitted;
}

std::string display_category(std::string_view category) {
  std::string s(category);
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

ui::Notice compose_notice(const Outcome& outcome, std::string_view destination,
                          const JudgementEnv& env) {
  std::vector<std::string> shown;
  for (const auto& c : outcome.categories) shown.push_back(display_category(c));
  const std::string names = join(shown, ", ");
  const std::string app = app_of(destination);
  using ui::NoticeVariant;

  if (contains(outcome.categories, kUnapprovedApp)) {
    const std::string tool = canonical_tool(destination);
    const PolicyVerdict verdict = env.verdict(destination);
    if (outcome.kind != OutcomeKind::Blocked) {
      return {NoticeVariant::SecondLook, "Sent to " + tool + ", which isn't an approved AI tool",
              "This was recorded as an override", ""};
    }
    const std::string title = tool + " isn't an approved AI tool";
    ui::Notice n{NoticeVariant::NotSent, title, "Press Enter again to send anyway", ""};
    if (verdict.kind == VerdictKind::Block) {
      n.body = verdict.message ? *verdict.message
                               : "Your organization blocks it. Use an approved AI tool instead";
    } else if (verdict.kind == VerdictKind::Warn && verdict.message) {
      n.body = *verdict.message + " Press Enter again to send anyway";
    }
    // A block for the tool alone has no finding that "Redact" could remove, and one the
    // tenant prohibits is held back again however often it is sent.
    n.can_redact = std::any_of(outcome.categories.begin(), outcome.categories.end(),
                               [](const std::string& c) {
                                 return c != capture::kUnapprovedApp && c != kAttachment;
                               });
    n.can_override = verdict.kind != VerdictKind::Block;
    return n;
  }

  if (contains(outcome.categories, kUnjudgedPaste)) {
    if (outcome.kind != OutcomeKind::Blocked) {
      return {NoticeVariant::SecondLook, "Pasted without a check", "This was recorded as an override", ""};
    }
    ui::Notice n{NoticeVariant::NotSent, "This paste is too large to check",
                 "Paste again to send it anyway", ""};
    n.can_redact = false;  // nothing was read, so nothing can be taken out
    return n;
  }

  switch (outcome.kind) {
    case OutcomeKind::Blocked:
      return {NoticeVariant::NotSent, names + " detected in " + app,
              "Redact it, or press Enter again to send anyway", ""};
    case OutcomeKind::Overridden:
      return {NoticeVariant::SecondLook, "Sent with " + names, "This was recorded as an override",
              ""};
    case OutcomeKind::Settled:
    case OutcomeKind::Submitted:
      break;
  }
  ui::Notice reading{NoticeVariant::SecondLook, names + " detected in " + app,
                     "Remove it before sending", ""};
  reading.reading = true;
  return reading;
}

void handle_outcome(AgentContext& ctx, const JudgementEnv& env, const Outcome& outcome,
                    const std::string& destination, bool paste,
                    const std::vector<reporting::Attachment>& attachments) {
  // Web searches are neither judged nor reported.
  if (is_web_search(destination)) return;

  std::string details = destination;
  if (!outcome.categories.empty()) details += "  [" + join(outcome.categories, ",") + "]";
  std::string line = os::event_line(console_label(outcome.kind), details);
  if (outcome.kind == OutcomeKind::Blocked && !outcome.categories.empty()) {
    line += os::note_line("press Enter again to send anyway");
  }
  env.print(line);

  if (!outcome.categories.empty() && outcome.kind != OutcomeKind::Submitted && env.show_notice) {
    env.show_notice(compose_notice(outcome, destination, env));
  }

  if (ctx.reporter) {
    std::int64_t now = env.unix_now ? env.unix_now() : 0;
    ctx.reporter(reporting::ReportJob{outcome.text, destination, attachments,
                                      capture_kind_of(outcome.kind),
                                      now < 0 ? 0u : static_cast<std::uint64_t>(now), paste});
  }
}

bool handle_send(AgentContext& ctx, const JudgementEnv& env,
                 const std::optional<Outcome>& outcome, bool swallow,
                 const ComposerKey& key, const std::string& executable,
                 const std::string& destination) {
  // A send that is held back keeps its attachments for the send that goes through.
  std::vector<reporting::Attachment> attachments;
  if (!swallow && env.take_attachments) attachments = env.take_attachments(executable);
  // Web searches say nothing, not even about files: the attachment line and its notice
  // would otherwise announce a send that is never reported.
  if (is_web_search(destination)) return outcome.has_value() || !attachments.empty();

  if (attachments.empty()) {
    if (!outcome) return false;
    handle_outcome(ctx, env, *outcome, destination, false, {});
    return true;
  }

  Outcome o = outcome ? *outcome : Outcome{key, "", {}, OutcomeKind::Submitted, false};
  if (!contains(o.categories, kAttachment)) o.categories.push_back(kAttachment);
  std::vector<std::string> names;
  for (const auto& a : attachments) names.push_back(a.filename);
  const std::string joined = join(names, ", ");
  env.print(os::event_line("ATTACHED", destination + "  [" + joined + "]"));
  handle_outcome(ctx, env, o, destination, false, attachments);
  if (o.kind == OutcomeKind::Submitted && env.show_notice) {
    env.show_notice({ui::NoticeVariant::SecondLook, "Sent with " + joined,
                     "Only the file names were recorded, never their contents.", ""});
  }
  return true;
}

}  // namespace velmir::capture
