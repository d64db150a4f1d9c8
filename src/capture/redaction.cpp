#include "capture/redaction.h"

#include "capture/composer.h"
#include "judgement/detect.h"
#include "surfaces/catalog.h"
#include "text/unicode.h"
#include "ui/notice.h"

namespace velmir::capture {

bool is_terminal_key(const ComposerKey& key) {
  const std::size_t hash = key.find('#');
  if (hash == std::string::npos) return false;  // text read from a composer, never a terminal's
  const surfaces::Surface* s = surfaces::lookup_surface(std::string_view(key).substr(0, hash));
  return s != nullptr && s->watch == surfaces::WatchWhen::IfAIProcessRunning;
}

RedactionAction decide_redaction(AgentContext* ctx, int choice) {
  using Kind = RedactionAction::Kind;
  if (ctx == nullptr) return {};
  KeystrokeBuffer& buffer = ctx->buffer;
  // The composer touched last is the one whose send or paste was held back.
  const ComposerKey key = buffer.current();
  if (key.empty()) return {};
  const std::string text = buffer.text_of(key);
  const std::optional<std::string> pending = buffer.pending_paste_of(key);

  if (choice == ui::kChoiceSendAnyway) {
    if (pending) {
      std::string clip = *pending;
      buffer.append(key, clip);
      buffer.hold_send(key);
      return {Kind::TypeText, std::move(clip)};
    }
    // The replayed Enter then meets an unchanged pending send: an override.
    buffer.hold_send(key);
    return {};
  }
  if (choice == ui::kChoiceRedact) {
    if (pending) {
      std::string r = judgement::redact(*pending);
      buffer.append(key, r);
      return {Kind::TypeText, std::move(r)};
    }
    std::string r = judgement::redact(text);
    if (r == text) return {};
    buffer.replace(key, r);
    if (is_terminal_key(key)) {
      return {Kind::ReplaceTerminalLine, std::move(r), text::scalar_count(text)};
    }
    return {Kind::ReplaceComposer, std::move(r)};
  }
  return {};
}

ChoicePlan plan_notice_choice(AgentContext* ctx, int choice) {
  RedactionAction a = decide_redaction(ctx, choice);
  switch (a.kind) {
    case RedactionAction::Kind::TypeText:
      return {ChoicePlan::Step::TypeText, std::move(a.text)};
    case RedactionAction::Kind::ReplaceComposer:
      return {ChoicePlan::Step::ReplaceComposer, std::move(a.text)};
    case RedactionAction::Kind::ReplaceTerminalLine:
      return {ChoicePlan::Step::ReplaceTerminalLine, std::move(a.text), a.erase};
    case RedactionAction::Kind::Nothing:
      break;
  }
  if (choice == ui::kChoiceSendAnyway) return {ChoicePlan::Step::ReplayEnter, ""};
  return {};
}

void on_notice_choice(AgentContext* ctx, int choice, const ChoiceEffects& fx) {
  ChoicePlan plan = plan_notice_choice(ctx, choice);
  switch (plan.step) {
    case ChoicePlan::Step::Nothing:
      return;
    case ChoicePlan::Step::ReplayEnter:
      if (fx.replay_enter) fx.replay_enter();
      return;
    case ChoicePlan::Step::TypeText:
      if (fx.type_text) fx.type_text(plan.text);
      return;
    case ChoicePlan::Step::ReplaceTerminalLine:
      // Nothing can read a terminal's line back, so there is nothing to check.
      if (fx.erase_and_type) fx.erase_and_type(plan.erase, plan.text);
      return;
    case ChoicePlan::Step::ReplaceComposer:
      break;
  }
  bool uia_path = fx.automation != nullptr && set_composer_value(*fx.automation, plan.text);
  if (!uia_path) {
    if (fx.select_all_and_type) fx.select_all_and_type(plan.text);
    if (fx.wait) fx.wait(std::chrono::milliseconds(120));
  }
  // Without UI Automation there is nothing to read back, so nothing is checked.
  if (fx.automation == nullptr) return;
  auto message = redaction_check_message(read_composer_text(*fx.automation), uia_path);
  if (message && fx.err) fx.err(*message);
}

bool set_composer_value(surfaces::UiTree& tree, std::string_view text) {
  surfaces::UiNode focused = tree.focused_element();
  if (!focused || !focused->value()) return false;
  // An unreadable read-only state is not a refusal; SetValue itself will say.
  if (focused->value_is_read_only().value_or(false)) return false;
  if (!focused->set_value(text)) return false;
  std::optional<std::string> back = focused->value();
  return back && *back == text;
}

std::optional<std::string> redaction_check_message(const std::optional<std::string>& reread,
                                                   bool uia_path) {
  if (!reread || judgement::categories(*reread).empty()) return std::nullopt;
  const std::string gap(26, ' ');
  return "velmir: redaction did not take \u2014 the composer still" + gap +
         "matches a detector (uia_path=" + (uia_path ? "true" : "false") + "). The prompt" + gap +
         "was NOT cleaned; the next send will be judged again.\n";
}

std::vector<std::u16string> type_text_chunks(std::string_view text) {
  std::u16string units = text::utf8_to_utf16(text);
  std::vector<std::u16string> chunks;
  for (std::size_t pos = 0; pos < units.size(); pos += kTypeChunkUnits) {
    chunks.push_back(units.substr(pos, kTypeChunkUnits));
  }
  return chunks;
}

}  // namespace velmir::capture
