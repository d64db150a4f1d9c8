#include "capture/redaction.h"

#include "capture/composer.h"
#include "capture/keys.h"
#include "judgement/detect.h"
#include "surfaces/catalog.h"
#include "surfaces/guarded_ui_tree.h"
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
    // A rewrite not yet seen to take is made again, even when the buffer is clean already.
    if (r == text && !buffer.unconfirmed_original_of(key)) return {};
    buffer.replace(key, r);
    if (is_terminal_key(key)) {
      return {Kind::ReplaceTerminalLine, std::move(r), text::scalar_count(text)};
    }
    return {Kind::ReplaceComposer, std::move(r)};
  }
  return {};
}

namespace {

bool rewrites(const ChoicePlan& plan) {
  return plan.step == ChoicePlan::Step::ReplaceComposer ||
         plan.step == ChoicePlan::Step::ReplaceTerminalLine;
}

// The key-downs the keystroke path of a rewrite injects (synthetic_input_win.cpp): the
// select-all chord or the Backspaces, then one character packet per UTF-16 unit.
void arm_check(AgentContext& ctx, const ComposerKey& key, const ChoicePlan& plan) {
  RewriteCheck check;
  check.key = key;
  if (plan.step == ChoicePlan::Step::ReplaceComposer) {
    check.keys = {{vk::Control, 0}, {'A', 0}};
  } else {
    check.keys.assign(plan.erase, {vk::Back, 0});
  }
  for (char16_t unit : text::utf8_to_utf16(plan.text)) check.keys.push_back({vk::Packet, unit});
  ctx.rewrite_check = std::move(check);
}

// A low-level hook may see the generic Control it was sent as its left or right key.
bool same_key(std::uint32_t seen, std::uint32_t want) {
  constexpr std::uint32_t kLeftControl = 0xA2, kRightControl = 0xA3;
  if (want == vk::Control) return seen == vk::Control || seen == kLeftControl || seen == kRightControl;
  return seen == want;
}

void confirm(AgentContext& ctx) {
  ctx.buffer.rewrite_confirmed(ctx.rewrite_check->key);
  ctx.rewrite_check.reset();
}

void confirm_and_say(AgentContext& ctx, const std::function<void(std::string_view)>& err) {
  const ComposerKey key = ctx.rewrite_check->key;
  confirm(ctx);
  if (ctx.verbose && err) err(rewritten_line(ctx, key));
}

}  // namespace

ChoicePlan plan_notice_choice(AgentContext* ctx, int choice) {
  const bool tail_only = ctx != nullptr && ctx->buffer.text_cut_of(ctx->buffer.current());
  RedactionAction a = decide_redaction(ctx, choice);
  ChoicePlan plan;
  switch (a.kind) {
    case RedactionAction::Kind::TypeText:
      return {ChoicePlan::Step::TypeText, std::move(a.text)};
    case RedactionAction::Kind::ReplaceComposer:
      plan = {ChoicePlan::Step::ReplaceComposer, std::move(a.text)};
      plan.tail_only = tail_only;
      break;
    case RedactionAction::Kind::ReplaceTerminalLine:
      plan = {ChoicePlan::Step::ReplaceTerminalLine, std::move(a.text), a.erase};
      break;
    case RedactionAction::Kind::Nothing:
      if (choice == ui::kChoiceSendAnyway) return {ChoicePlan::Step::ReplayEnter, ""};
      return {};
  }
  arm_check(*ctx, ctx->buffer.current(), plan);
  return plan;
}

ChoicePlan plan_auto_rewrite(AgentContext& ctx, const ComposerKey& key, std::string redacted) {
  ChoicePlan plan{ChoicePlan::Step::ReplaceComposer, std::move(redacted)};
  plan.tail_only = ctx.buffer.text_cut_of(key);
  if (is_terminal_key(key)) {
    plan.step = ChoicePlan::Step::ReplaceTerminalLine;
    plan.erase = text::scalar_count(ctx.buffer.unconfirmed_original_of(key).value_or(""));
  }
  arm_check(ctx, key, plan);
  return plan;
}

ChoiceResult carry_out_plan(const ChoicePlan& plan, const ChoiceEffects& fx) {
  switch (plan.step) {
    case ChoicePlan::Step::Nothing:
      return {};
    case ChoicePlan::Step::ReplayEnter:
      if (fx.replay_enter) fx.replay_enter();
      return {};
    case ChoicePlan::Step::TypeText:
      if (fx.type_text) fx.type_text(plan.text);
      return {};
    case ChoicePlan::Step::ReplaceTerminalLine:
      // Nothing can read a terminal's line back: the keys seen through are the check.
      if (fx.erase_and_type) fx.erase_and_type(plan.erase, plan.text);
      return {};
    case ChoicePlan::Step::ReplaceComposer:
      break;
  }
  // Each reading or setting of the composer through UI Automation is one pass of the
  // tree's budget (surfaces::ProviderGuard), as a watch pass is: a provider that answers
  // late or not at all costs at most that and one call's time-out per step, and what it did
  // not answer in time counts as unread.
  ChoiceResult result;
  surfaces::UiTree* ui = fx.automation;
  if (plan.tail_only) {
    // Only the whole composer, read now, can be rewritten; without a reading it is left as
    // it is and its sends stay held back.
    std::optional<std::string> whole;
    if (ui != nullptr) {
      surfaces::start_ui_pass(ui);
      whole = read_composer_text(*ui);
    }
    if (!whole) {
      result.left_unchanged = true;
      return result;
    }
    surfaces::start_ui_pass(ui);
    result.uia_path = set_composer_value(*ui, judgement::redact(*whole));
    surfaces::start_ui_pass(ui);
    result.reread = read_composer_text(*ui);
    if (!result.uia_path) result.left_unchanged = !result.reread || *result.reread == *whole;
    return result;
  }
  if (ui != nullptr) {
    surfaces::start_ui_pass(ui);
    result.uia_path = set_composer_value(*ui, plan.text);
  }
  if (!result.uia_path) {
    if (fx.select_all_and_type) fx.select_all_and_type(plan.text);
    if (fx.wait) fx.wait(std::chrono::milliseconds(120));
  }
  if (ui != nullptr) {
    surfaces::start_ui_pass(ui);
    result.reread = read_composer_text(*ui);
  }
  return result;
}

void finish_plan(AgentContext& ctx, const ChoicePlan& plan, const ChoiceResult& result,
                 const std::function<void(std::string_view)>& err) {
  if (plan.step == ChoicePlan::Step::TypeText && ctx.verbose && err) {
    err("   \u00B7 typed in: " + plan.text + "\n");
  }
  if (!rewrites(plan) || !ctx.rewrite_check) return;
  if (result.left_unchanged) {
    // Not confirmed: the buffer keeps the composer's earlier text for the next send.
    if (err) err(kLongComposerMessage);
    ctx.rewrite_check.reset();
    return;
  }
  if (auto message = redaction_check_message(result.reread, result.uia_path)) {
    // Not confirmed: the buffer keeps the composer's earlier text for the next send.
    if (err) err(*message);
    ctx.rewrite_check.reset();
    return;
  }
  if (result.uia_path || result.reread) {
    confirm_and_say(ctx, err);
    return;
  }
  // No read-back: the keys seen through the hooks are all there is to go by.
  ctx.rewrite_check->finished = true;
  if (ctx.rewrite_check->seen == ctx.rewrite_check->keys.size()) confirm_and_say(ctx, err);
}

std::optional<ComposerKey> note_injected_key(AgentContext& ctx, std::uint32_t key, std::uint32_t scan) {
  if (!ctx.rewrite_check) return std::nullopt;
  RewriteCheck& c = *ctx.rewrite_check;
  if (c.seen == c.keys.size()) return std::nullopt;
  const auto& [want_vk, want_scan] = c.keys[c.seen];
  if (!same_key(key, want_vk) || (want_vk == vk::Packet && scan != want_scan)) return std::nullopt;
  ++c.seen;
  if (c.seen < c.keys.size() || !c.finished) return std::nullopt;
  ComposerKey done = c.key;
  confirm(ctx);
  return done;
}

std::string rewritten_line(const AgentContext& ctx, const ComposerKey& key) {
  return "   \u00B7 rewritten " + key + ": " + ctx.buffer.text_of(key) + "\n";
}

void on_notice_choice(AgentContext* ctx, int choice, const ChoiceEffects& fx) {
  ChoicePlan plan = plan_notice_choice(ctx, choice);
  ChoiceResult result = carry_out_plan(plan, fx);
  if (ctx != nullptr) finish_plan(*ctx, plan, result, fx.err);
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

const std::string_view kLongComposerMessage =
    "velmir: the prompt is longer than the agent keeps and could not be read back, so it was\n"
    "        NOT changed: remove what was found yourself; the next send will be judged again.\n";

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
