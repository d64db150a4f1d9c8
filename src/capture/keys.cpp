#include "capture/keys.h"

#include "judgement/detect.h"
#include "os/random.h"
#include "text/unicode.h"

namespace velmir::capture {

namespace {

bool is_terminal(const surfaces::WatchTarget& t) {
  return t.watch == surfaces::WatchWhen::IfAIProcessRunning;
}

// Sends and pastes into a web search are not judged, so nothing may be held back there
// either: a swallowed key without a word to the user would look like a broken keyboard.
bool swallows(const HookContext& hc, bool swallow) {
  return swallow && !judgement::is_web_search(hc.destination);
}

std::optional<surfaces::WatchTarget> target_of(const HookEnv& env) {
  std::optional<surfaces::WatchTarget> t = env.current_target ? env.current_target() : std::nullopt;
  if (t && env.foreground_window && env.foreground_window() != t->window) return std::nullopt;
  return t;
}

// Before an input decides something: the system itself must agree that the target's
// window is in front.
bool still_in_front(const HookEnv& env, const surfaces::WatchTarget& t) {
  return !env.confirm_foreground || env.confirm_foreground() == t.window;
}

// No outcome: whatever the notice said no longer applies to the text being edited.
void quiet_follow_up(AgentContext& ctx, const HookEnv& env, const HookContext& hc) {
  if (env.judge.hide_notice) env.judge.hide_notice();
  if (ctx.verbose) {
    env.judge.print_err("   \u00B7 " + hc.destination + ": " + ctx.buffer.text_of(hc.key) + "\n");
  }
}

bool follow_up(AgentContext& ctx, const HookEnv& env, const HookContext& hc,
               const std::optional<Outcome>& outcome) {
  if (!outcome) {
    quiet_follow_up(ctx, env, hc);
    return false;
  }
  handle_outcome(ctx, env.judge, *outcome, hc.destination, false, {});
  return swallows(hc, outcome->swallow);
}

// A key that edits the buffer on the followed answer alone; what it finds is acted on only
// once the system agrees, and otherwise the edit is taken back.
template <typename Op>
bool edit(AgentContext& ctx, const HookEnv& env, const surfaces::WatchTarget& t, const HookContext& hc,
          Op&& op) {
  if (!env.confirm_foreground) return follow_up(ctx, env, hc, op());
  KeystrokeBuffer::Saved before = ctx.buffer.save(hc.key);
  std::optional<Outcome> o = op();
  if (o && !still_in_front(env, t)) {
    ctx.buffer.restore(std::move(before));
    return false;
  }
  return follow_up(ctx, env, hc, o);
}

// Auto-redaction has replaced the buffer's text: the composer must follow.
void start_auto_rewrite(AgentContext& ctx, const HookEnv& env) {
  std::optional<std::pair<ComposerKey, std::string>> rw = ctx.buffer.take_rewrite();
  if (!rw) return;
  ChoicePlan plan = plan_auto_rewrite(ctx, rw->first, std::move(rw->second));
  if (env.rewrite_composer) env.rewrite_composer(plan);
}

bool paste(AgentContext& ctx, const HookEnv& env, const HookContext& hc) {
  std::optional<std::string> read = env.clipboard_text ? env.clipboard_text() : std::string();
  if (!read) {
    // Too long to judge while the user waits: held back like a finding, and a second
    // press pastes it anyway.
    Outcome o = ctx.buffer.paste(hc.key, std::string(kUnjudgedPasteText), {std::string(kUnjudgedPaste)});
    handle_outcome(ctx, env.judge, o, hc.destination, true, {});
    return swallows(hc, o.swallow);
  }
  std::string clip = std::move(*read);
  std::vector<std::string> cats = judgement::categories(clip);
  if (cats.empty()) {
    // Clean alone, but it joins the text around it, which it may complete.
    std::optional<Outcome> o = ctx.buffer.pasted_clean(hc.key, clip);
    if (o) handle_outcome(ctx, env.judge, *o, hc.destination, false, {});
    start_auto_rewrite(ctx, env);
    return false;
  }
  if (ctx.buffer.auto_redact() && !judgement::is_web_search(hc.destination)) {
    // Rewritten before it lands: the paste is swallowed and its redacted form typed in.
    std::string r = judgement::redact(clip);
    ctx.buffer.append(hc.key, r);
    handle_outcome(ctx, env.judge, Outcome{hc.key, clip, cats, OutcomeKind::Settled, true}, hc.destination,
                   true, {});
    if (env.rewrite_composer) env.rewrite_composer(ChoicePlan{ChoicePlan::Step::TypeText, std::move(r)});
    return true;
  }
  Outcome o = ctx.buffer.paste(hc.key, clip, cats);
  handle_outcome(ctx, env.judge, o, hc.destination, true, {});
  return swallows(hc, o.swallow);
}

void verbose_note(const AgentContext& ctx, const HookEnv& env, const std::string& what) {
  if (ctx.verbose) env.judge.print_err("   \u00B7 " + what + "\n");
}

// A send of a composer the buffer may be out of step with waits, swallowed, for a reading
// of it (on_composer_reading). True when it does.
bool hold_for_reading(AgentContext& ctx, const HookEnv& env, const HookContext& hc, HeldSend how) {
  if (judgement::is_web_search(hc.destination) || !ctx.buffer.needs_reading(hc.key)) return false;
  // The agent's own rewrite of this composer is under way: a reading would catch it half
  // typed, so the send is judged on the text before it, as an unconfirmed rewrite is.
  if (ctx.rewrite_check && ctx.rewrite_check->key == hc.key) return false;
  if (!env.read_composer) {
    if (env.count_unread_send) env.count_unread_send();
    return false;
  }
  if (ctx.held_send) return true;  // a second press while the first waits
  how.id = ++ctx.last_reading;
  how.key = hc.key;
  how.executable = hc.executable;
  how.destination = hc.destination;
  ctx.held_send = how;
  verbose_note(ctx, env, hc.destination + ": send held for a reading of the composer");
  env.read_composer(*ctx.held_send);
  return true;
}

bool send(AgentContext& ctx, const HookEnv& env, const HookContext& hc, bool quiet_when_empty) {
  judgement::PolicyVerdict verdict = env.judge.verdict(hc.destination);
  std::optional<Outcome> o = ctx.buffer.send(hc.key, verdict);
  bool swallow = o && o->swallow;
  bool judged = handle_send(ctx, env.judge, o, swallow, hc.key, hc.executable,
                                       hc.destination);
  if (!judged && quiet_when_empty) quiet_follow_up(ctx, env, hc);
  return swallows(hc, swallow);
}

// After input that may move the focus: the composer as it stands, to take back what the
// next keys add if they turn out to go into a password box.
void focus_may_move(AgentContext* ctx, const HookEnv& env) {
  if (env.password_focus == nullptr) return;
  std::optional<KeystrokeBuffer::Saved> before;
  if (ctx != nullptr) {
    if (auto t = target_of(env)) before = ctx->buffer.save(hook_context(*t).key);
  }
  env.password_focus->may_move(std::move(before));
}

}  // namespace

std::uintptr_t agent_input_mark() noexcept {
  static const std::uintptr_t mark = [] {
    std::uintptr_t m = 0;
    if (auto bytes = os::random_bytes(sizeof m)) {
      for (std::uint8_t b : *bytes) m = (m << 8) | b;
    } else {
      // No system generator: the address of this function differs per run under ASLR,
      // which is still no fixed value another program could copy.
      m = reinterpret_cast<std::uintptr_t>(&agent_input_mark) ^ 0x5A5A5A5Au;
    }
    return m == 0 ? std::uintptr_t{1} : m;
  }();
  return mark;
}

bool is_agent_input(std::uintptr_t extra_info) noexcept { return extra_info == agent_input_mark(); }

KeyClass classify_key(std::uint32_t key, bool ctrl, bool shift) {
  if ((ctrl && key == vk::V) || (shift && key == vk::Insert)) return KeyClass::Paste;
  if (key == vk::Back) return KeyClass::Backspace;
  if (key == vk::Return) return KeyClass::Enter;
  if (key == vk::Escape) return KeyClass::Escape;
  // Page Up, Page Down, End, Home, the arrows, Delete; Insert (overtype) without Control,
  // which would be a copy.
  if ((key >= vk::Prior && key <= vk::Down) || key == vk::Delete || (key == vk::Insert && !ctrl)) {
    return KeyClass::Edit;
  }
  if (ctrl && (key == vk::X || key == vk::A)) return KeyClass::Edit;
  if (ctrl && (key == vk::Z || key == vk::Y)) return KeyClass::Undo;
  if (ctrl) return KeyClass::Chord;
  return KeyClass::Character;
}

std::optional<std::string> clipboard_text_within_limit(std::u16string_view units) {
  if (units.size() > kClipboardLimit) return std::nullopt;
  return text::utf16_to_utf8(units);
}

bool is_tab_switch_chord(std::uint32_t key, bool ctrl, bool alt) {
  return ctrl && (key == vk::Tab || (alt && key >= vk::Digit1 && key <= vk::Digit9));
}

std::array<std::uint8_t, 256> translation_key_state(bool shift, bool ctrl, LockToggles locks) {
  std::array<std::uint8_t, 256> state{};
  if (shift) state[vk::Shift] = 0x80;
  if (ctrl) state[vk::Control] = 0x80;
  // A toggle is the low bit, as in the system's key state.
  if (locks.caps) state[vk::Capital] = 0x01;
  if (locks.num) state[vk::NumLock] = 0x01;
  if (locks.scroll) state[vk::Scroll] = 0x01;
  return state;
}

HookContext hook_context(const surfaces::WatchTarget& t) {
  ComposerKey key = t.executable + "#" + std::to_string(static_cast<std::intptr_t>(t.window));
  if (t.found_by_title) key += ":" + std::to_string(t.session);
  return {std::move(key), t.executable, t.label};
}

bool on_key_down(AgentContext* ctx, const HookEnv& env, const KeyPress& key) {
  // Nothing typed into a credential prompt is looked at, not even a tab switch.
  if (env.is_credential_prompt && env.is_credential_prompt()) return false;
  if (is_tab_switch_chord(key.vk, key.ctrl, key.alt)) {
    (env.tab_switches != nullptr ? *env.tab_switches : tab_switches()).record();
  }
  const bool swallow = handle_key(ctx, env, key);
  // The key itself went to the control it was typed in; the next one may not.
  if (may_move_focus(key.vk)) focus_may_move(ctx, env);
  return swallow;
}

bool handle_key(AgentContext* ctx, const HookEnv& env, const KeyPress& key) {
  if (ctx == nullptr) return false;
  // What the agent types for a notice choice is in the buffer already (the choice put it
  // there), and its Ctrl+A must not count as an "a". Only its replayed Enter is judged: it
  // is the second press that the held-back send waits for.
  if (key.injected) {
    std::optional<ComposerKey> rewritten = note_injected_key(*ctx, key.vk, key.scan);
    if (rewritten && ctx->verbose) env.judge.print_err(rewritten_line(*ctx, *rewritten));
  }
  const KeyClass cls = classify_key(key.vk, key.ctrl, key.shift);
  if (key.injected && cls != KeyClass::Enter) return false;
  // The Enter of a held send the agent let go has been judged already.
  if (std::exchange(ctx->release_next_enter, false) && key.injected) return false;
  std::optional<surfaces::WatchTarget> target = target_of(env);
  if (ctx->held_send && !key.injected) {
    // Another press of the held send waits with it; any other key withdraws it, since the
    // composer may no longer hold what is being read.
    if (cls == KeyClass::Enter && !key.shift && target && hook_context(*target).key == ctx->held_send->key) {
      return true;
    }
    verbose_note(*ctx, env, ctx->held_send->destination + ": held send withdrawn by further input");
    ctx->held_send.reset();
  }
  if (!target) return false;
  // A password typed into a watched app is nobody's prompt: not recorded, not judged.
  if (env.password_focus == nullptr) {
    if (target->password_focus) return false;
  } else {
    env.password_focus->recheck_if_not(target->password_focus);
    if (env.password_focus->is_password(target->window, env.focused_control, ctx->buffer)) return false;
  }
  const HookContext hc = hook_context(*target);

  switch (cls) {
    case KeyClass::Paste:
      return still_in_front(env, *target) && paste(*ctx, env, hc);
    case KeyClass::Backspace: {
      const bool swallow = edit(*ctx, env, *target, hc, [&] { return ctx->buffer.backspace(hc.key); });
      start_auto_rewrite(*ctx, env);
      return swallow;
    }
    case KeyClass::Escape:
      if (!still_in_front(env, *target)) return false;
      ctx->buffer.escape(hc.key);
      return follow_up(*ctx, env, hc, std::nullopt);
    case KeyClass::Edit:
      ctx->buffer.drift(hc.key);
      return false;
    case KeyClass::Undo:
      ctx->buffer.undo(hc.key);
      return false;
    case KeyClass::Chord:
      return false;
    case KeyClass::Character: {
      std::string chars = env.translate ? env.translate(key) : std::string();
      if (chars.empty()) return false;  // a dead key or no character
      const bool swallow = edit(*ctx, env, *target, hc, [&] { return ctx->buffer.typed(hc.key, chars); });
      start_auto_rewrite(*ctx, env);
      return swallow;
    }
    case KeyClass::Enter:
      if (!still_in_front(env, *target)) return false;
      if (key.shift) {
        // A new line in a chat composer, never a send.
        const bool swallow = edit(*ctx, env, *target, hc, [&] { return ctx->buffer.typed(hc.key, "\n"); });
        start_auto_rewrite(*ctx, env);
        return swallow;
      }
      {
        // Also Send anyway's replayed Enter: the override is judged on what the composer holds.
        HeldSend how;
        how.window = target->window;
        how.ctrl = key.ctrl;
        if (hold_for_reading(*ctx, env, hc, how)) return true;
      }
      return send(*ctx, env, hc, true);
  }
  return false;
}

namespace {

// A click inside a watched composer's window other than on its send button: it may move
// the caret, select, or (right click) paste through the application's own menu.
void click_in_composer(AgentContext* ctx, const HookEnv& env, MouseButton button, std::int32_t x,
                       std::int32_t y) {
  if (ctx == nullptr) return;
  std::optional<surfaces::WatchTarget> target = target_of(env);
  if (!target || is_terminal(*target)) return;
  if (env.window_at && env.window_at(x, y) != target->window) return;  // the card, say
  const HookContext hc = hook_context(*target);
  if (button == MouseButton::Right) {
    std::optional<std::string> clip = env.clipboard_text ? env.clipboard_text() : std::string();
    std::vector<std::string> cats =
        clip ? judgement::categories(*clip) : std::vector<std::string>{std::string(kUnjudgedPaste)};
    ctx->buffer.possible_paste(hc.key, std::move(cats));
  } else if (!ctx->buffer.text_of(hc.key).empty()) {
    // A click into an empty composer leaves nothing for the caret to move through.
    ctx->buffer.drift(hc.key);
  }
}

}  // namespace

bool on_mouse_down(AgentContext* ctx, const HookEnv& env, MouseButton button, std::int32_t x,
                   std::int32_t y) {
  focus_may_move(ctx, env);  // a click may move the focus
  if (ctx != nullptr && ctx->held_send) {
    verbose_note(*ctx, env, ctx->held_send->destination + ": held send withdrawn by a click");
    ctx->held_send.reset();
  }
  if (button == MouseButton::Left) {
    if (env.on_send_button && env.on_send_button(x, y)) return handle_click_send(ctx, env, x, y);
    click_in_composer(ctx, env, button, x, y);
    return false;
  }
  if (handle_terminal_paste(ctx, env)) return true;
  click_in_composer(ctx, env, button, x, y);
  return false;
}

bool handle_click_send(AgentContext* ctx, const HookEnv& env, std::int32_t x, std::int32_t y) {
  if (ctx == nullptr) return false;
  std::optional<surfaces::WatchTarget> target = target_of(env);
  if (!target || !still_in_front(env, *target)) return false;
  const HookContext hc = hook_context(*target);
  HeldSend how;
  how.window = target->window;
  how.click = true;
  how.x = x;
  how.y = y;
  if (hold_for_reading(*ctx, env, hc, how)) return true;
  return send(*ctx, env, hc, false);
}

bool handle_terminal_paste(AgentContext* ctx, const HookEnv& env) {
  if (ctx == nullptr) return false;
  std::optional<surfaces::WatchTarget> target = target_of(env);
  // Only a terminal pastes on a right or middle click.
  if (!target || !is_terminal(*target) || !still_in_front(env, *target)) return false;
  return paste(*ctx, env, hook_context(*target));
}

void on_composer_reading(AgentContext* ctx, const HookEnv& env, std::uint64_t id,
                         const std::optional<std::string>& text) {
  if (ctx == nullptr || !ctx->held_send || ctx->held_send->id != id) return;  // withdrawn meanwhile
  const HeldSend held = std::move(*ctx->held_send);
  ctx->held_send.reset();
  if (text) {
    ctx->buffer.read_for_send(held.key, *text);
  } else if (env.count_unread_send) {
    // Judged on what the buffer knows, which holds everything it may have missed.
    env.count_unread_send();
  }
  const judgement::PolicyVerdict verdict = env.judge.verdict(held.destination);
  std::optional<Outcome> o = ctx->buffer.send(held.key, verdict);
  const bool swallow = o && o->swallow;
  handle_send(*ctx, env.judge, o, swallow, held.key, held.executable, held.destination);
  if (swallow) return;
  // Only to the composer's own window, and only while it is still in front.
  const bool in_front = !env.confirm_foreground || env.confirm_foreground() == held.window;
  if (in_front && env.release_send && env.release_send(held)) {
    ctx->release_next_enter = !held.click;
    return;
  }
  verbose_note(*ctx, env, held.destination + ": held send not let go (the window left the front)");
}

void take_composer_text(AgentContext* ctx, const HookEnv& env, ComposerMailbox& mailbox) {
  std::optional<ComposerMailbox::Letter> letter = mailbox.take();
  if (!letter) return;
  std::optional<surfaces::WatchTarget> target = target_of(env);
  if (!target || is_terminal(*target)) return;
  const HookContext hc = hook_context(*target);
  // Read from a composer that is no longer the one in front: not this one's text.
  if (letter->key != hc.key) return;
  if (ctx == nullptr || letter->text.empty() || letter->text == ctx->buffer.text_of(hc.key)) {
    return;
  }
  // Never held back: the input that put the text there has already reached the application.
  std::optional<Outcome> o = ctx->buffer.composer_text(hc.key, letter->text);
  if (o) handle_outcome(*ctx, env.judge, *o, hc.destination, true, {});
}

}  // namespace velmir::capture
