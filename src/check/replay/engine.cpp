#include "check/replay/engine.h"

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "capture/agent_context.h"
#include "capture/attachments.h"
#include "capture/keys.h"
#include "capture/redaction.h"
#include "capture/send.h"
#include "capture/slots.h"
#include "surfaces/catalog.h"
#include "surfaces/memory_ui_tree.h"
#include "text/unicode.h"
#include "ui/notice_card.h"

namespace velmir::check::replay {

namespace {

using namespace velmir::capture;
using std::chrono::milliseconds;

// The simulated clock starts here; only `wait` moves it.
constexpr std::int64_t kUnixStart = 1767225600;  // 2026-01-01T00:00:00Z
// Where the replayed composer watch finds the send button of a watched composer.
constexpr surfaces::UiRect kSendButton{900, 700, 940, 740};
constexpr std::int32_t kClickX = 920, kClickY = 720;
constexpr std::int32_t kElsewhereX = 400, kElsewhereY = 300;
// The window of the replayed application's composer, for the in-memory UI tree.
constexpr surfaces::WindowHandle kComposerWindow = 0x9000;

// What ToUnicode gives on a US layout for the key and key state, as far as replays need.
std::string us_layout_text(std::uint32_t code, const std::array<std::uint8_t, 256>& state) {
  const bool shift = (state[vk::Shift] & 0x80) != 0;
  const bool ctrl = (state[vk::Control] & 0x80) != 0;
  const bool caps = (state[vk::Capital] & 0x01) != 0;
  if (ctrl) return "";
  if (code >= 0x41 && code <= 0x5A) {
    char c = static_cast<char>((shift != caps ? 'A' : 'a') + (code - 0x41));
    return std::string(1, c);
  }
  if (code >= 0x30 && code <= 0x39) {
    static constexpr char kShifted[] = ")!@#$%^&*(";
    return std::string(1, shift ? kShifted[code - 0x30] : static_cast<char>(code));
  }
  if (code == 0x20) return " ";
  if (code == vk::Tab) return "\t";
  return "";  // dead keys, navigation and injected text packets produce nothing here
}

// The key a typed character came from; only its class matters to the handlers.
KeyPress key_for_char(char32_t c) {
  KeyPress k;
  if (c >= U'a' && c <= U'z') {
    k.vk = 0x41 + (c - U'a');
  } else if (c >= U'A' && c <= U'Z') {
    k.vk = 0x41 + (c - U'A');
    k.shift = true;
  } else if (c >= U'0' && c <= U'9') {
    k.vk = 0x30 + (c - U'0');
  } else if (c == U' ') {
    k.vk = 0x20;
  } else if (c == U'\t') {
    k.vk = vk::Tab;
  } else {
    k.vk = 0xBA;  // an OEM punctuation key
  }
  return k;
}

// Collects printed text and hands it over line by line.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string)> emit) : emit_(std::move(emit)) {}
  void feed(std::string_view text) {
    partial_ += text;
    std::size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
      emit_(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
  }
  void flush() {
    if (!partial_.empty()) emit_(std::exchange(partial_, std::string()));
  }

 private:
  std::function<void(std::string)> emit_;
  std::string partial_;
};

struct Injected {
  KeyPress press;
  std::string what;
};

class Engine {
 public:
  Engine(const ReplayOptions& options, const std::function<void(const ReplayRecord&)>& sink)
      : options_(options),
        sink_(sink),
        out_([this](std::string line) { console(std::move(line), false); }),
        err_([this](std::string line) { console(std::move(line), true); }),
        composer_(tree_.add_window(kComposerWindow, surfaces::UiProps()
                                                         .with_type(surfaces::control_type::Edit)
                                                         .with_value(""))) {
    // The focused composer of the replayed application takes whatever value is set.
    composer_->on_set = [this](const std::string& t) { inject("replace", t); };
    tree_.focus(composer_);
    ctx_.buffer = KeystrokeBuffer(options.auto_redact);
    ctx_.auto_redact = options.auto_redact;
    ctx_.verbose = options.verbose;
    ctx_.reporter = [this](reporting::ReportJob job) {
      ReplayRecord r;
      r.kind = ReplayRecord::Kind::Report;
      r.job = std::move(job);
      sink_(r);
    };

    JudgementEnv& j = env_.judge;
    j.out = [this](std::string_view t) { out_.feed(t); };
    j.err = [this](std::string_view t) { err_.feed(t); };
    j.show_notice = [this](const ui::Notice& n) { show_notice(n); };
    j.hide_notice = [this] { hide_notice(); };
    j.take_attachments = [this](const std::string& exe) { return take_attachments(exe); };
    j.tenant_verdict = [this](std::string_view destination) {
      return judgement::policy_verdict(options_.policy ? &*options_.policy : nullptr, destination);
    };
    j.unix_now = [this] {
      return kUnixStart + std::chrono::duration_cast<std::chrono::seconds>(now_ - start_).count();
    };
    env_.current_target = [this] {
      return targets_.current_target(now_, tabs_.count.load(), [this](surfaces::ProcessId pid) {
        return !ended_.contains(pid);
      });
    };
    env_.clipboard_text = [this] { return clipboard_limited(); };
    env_.is_credential_prompt = [this] { return credential_; };
    env_.translate = [this](const KeyPress& k) {
      if (typed_) return *typed_;
      // An injected character travels in the scan code, as the system hands it over.
      if (k.vk == vk::Packet) {
        if (k.scan == 0) return std::string();
        return text::utf16_to_utf8(std::u16string(1, static_cast<char16_t>(k.scan)));
      }
      return us_layout_text(k.vk, translation_key_state(k.shift, k.ctrl, k.locks));
    };
    env_.on_send_button = [this](std::int32_t x, std::int32_t y) {
      return buttons_.on_send_button(x, y, now_);
    };
    env_.tab_switches = &tabs_;
    // A held send's reading is taken once the hook has answered, from what `holds` said
    // the composer holds; without it the composer cannot be read.
    env_.read_composer = [this](const HeldSend& h) { reading_ = h.id; };
    env_.release_send = [this](const HeldSend& h) {
      inject(h.click ? "click" : "enter", "");
      if (!h.click) injected_.push_back({marked(KeyPress{vk::Return}), "injected enter"});
      return true;
    };

    // Injected input comes back through the hooks carrying the agent's mark.
    effects_.replay_enter = [this] {
      inject("enter", "");
      injected_.push_back({marked(KeyPress{vk::Return}), "injected enter"});
    };
    effects_.type_text = [this](const std::string& t) {
      inject("type", t);
      queue_packets(t);
    };
    effects_.select_all_and_type = [this](const std::string& t) {
      inject("replace", t);
      injected_.push_back({marked(KeyPress{0x41, true}), "injected ctrl+a"});
      queue_packets(t);
    };
    effects_.erase_and_type = [this](std::size_t n, const std::string& t) {
      inject("replace-line", t);
      for (std::size_t i = 0; i < n; ++i) {
        injected_.push_back({marked(KeyPress{vk::Back}), "injected backspace"});
      }
      queue_packets(t);
    };
    effects_.automation = &tree_;
    effects_.err = [this](std::string_view t) { err_.feed(t); };
    // Auto-redaction rewrites the composer the way Redact does; its keys, like a choice's,
    // reach the hooks once the key that caused it has been answered.
    env_.rewrite_composer = [this](const ChoicePlan& plan) {
      finish_plan(ctx_, plan, carry_out_plan(plan, effects_), effects_.err);
    };
  }

  std::expected<void, std::string> run(const std::vector<ScriptEvent>& events) {
    for (const auto& e : events) {
      auto done = step(e);
      out_.flush();
      err_.flush();
      if (!done) return done;
    }
    return {};
  }

 private:
  std::expected<void, std::string> step(const ScriptEvent& e) {
    const std::string& c = e.command;
    if (c == "target") {
      publish(*parse_target(e.arg));
    } else if (c == "no-target") {
      targets_.publish_target(std::nullopt, now_);
      buttons_.clear_send_buttons();
      watched_.reset();
      last_composer_text_.clear();
      holds_.reset();
    } else if (c == "type") {
      for (std::size_t pos = 0; pos < e.arg.size();) {
        auto d = text::decode_utf8(e.arg, pos);
        std::string ch = e.arg.substr(pos, d.len);
        pos += d.len;
        typed_ = ch;
        press(key_for_char(d.cp), e.line, ch);
        typed_.reset();
      }
    } else if (c == "key") {
      press(*parse_chord(e.arg), e.line, text::to_lower_ascii(e.arg));
    } else if (c == "clipboard") {
      clipboard_ = e.arg;
    } else if (c == "paste") {
      clipboard_ = e.arg;
      press(*parse_chord("ctrl+v"), e.line, "ctrl+v");
    } else if (c == "click-send") {
      click(MouseButton::Left, kClickX, kClickY, e.line, "click-send");
    } else if (c == "click") {
      click(MouseButton::Left, kElsewhereX, kElsewhereY, e.line, "click");
    } else if (c == "holds") {
      holds_ = e.arg;
    } else if (c == "right-click") {
      click(MouseButton::Right, kElsewhereX, kElsewhereY, e.line, "right-click");
    } else if (c == "composer") {
      composer_read(e.arg);
    } else if (c == "choose") {
      return choose(*choice_code(e.arg), e.line);
    } else if (c == "attach") {
      if (!watched_ || watched_->watch == surfaces::WatchWhen::IfAIProcessRunning) {
        return std::unexpected(line_error(
            e.line, "attach needs a watched composer (terminals are never scanned for files)"));
      }
      chips_ = Chips{watched_->executable, split_blanks(e.arg)};
    } else if (c == "credential") {
      credential_ = e.arg == "on";
    } else if (c == "wait") {
      now_ += milliseconds(*parse_millis(e.arg));
      expire_notice();
    } else if (c == "ai-process-exits") {
      if (watched_) ended_.insert(watched_->ai_tool_processes.begin(), watched_->ai_tool_processes.end());
    }
    return {};
  }

  // What one pass of the composer watch publishes for the target.
  void publish(const TargetLine& line) {
    surfaces::WatchTarget t;
    t.executable = line.executable;
    t.label = line.label;
    t.watch = line.watch;
    auto [it, fresh] = windows_.try_emplace({line.executable, line.label}, windows_.size());
    t.window = 0x10000 + 0x10 * it->second;
    const bool terminal = line.watch == surfaces::WatchWhen::IfAIProcessRunning;
    if (terminal) t.ai_tool_processes = {static_cast<surfaces::ProcessId>(4100 + it->second)};
    t.made_at = now_;
    targets_.publish_target(t, now_);
    if (terminal) {
      // Terminals have no send button and are never read.
      buttons_.clear_send_buttons();
      last_composer_text_.clear();
    } else {
      buttons_.publish_send_buttons({kSendButton}, now_);
    }
    watched_ = std::move(t);
  }

  void press(const KeyPress& k, int line, std::string what) {
    bool swallowed = on_key_down(&ctx_, env_, k);
    input(line, std::move(what), swallowed);
    deliver_reading();
    if (!k.injected) press_injected(line);
  }

  void press_injected(int line) {
    while (!injected_.empty()) {
      std::vector<Injected> keys = std::exchange(injected_, {});
      for (const auto& k : keys) press(k.press, line, k.what);
    }
  }

  void click(MouseButton b, std::int32_t x, std::int32_t y, int line, std::string what) {
    bool swallowed = on_mouse_down(&ctx_, env_, b, x, y);
    input(line, std::move(what), swallowed);
    deliver_reading();
    press_injected(line);
  }

  void deliver_reading() {
    if (!reading_) return;
    const std::uint64_t id = *std::exchange(reading_, std::nullopt);
    on_composer_reading(&ctx_, env_, id, holds_);
    out_.flush();
    err_.flush();
  }

  void input(int line, std::string what, bool swallowed) {
    out_.flush();
    err_.flush();
    ReplayRecord r;
    r.kind = ReplayRecord::Kind::Input;
    r.line = line;
    r.what = std::move(what);
    r.swallowed = swallowed;
    sink_(r);
  }

  void composer_read(const std::string& text) {
    // The watch reads only a composer in an application, browser or pane, and hands a
    // text over only when it differs from the last one it read.
    if (!watched_ || watched_->watch == surfaces::WatchWhen::IfAIProcessRunning) return;
    if (text.empty() || text == last_composer_text_) return;
    last_composer_text_ = text;
    HookContext hc = hook_context(*watched_);
    mailbox_.put(std::move(hc.key), text, std::move(hc.destination));
    take_composer_text(&ctx_, env_, mailbox_);
  }

  std::expected<void, std::string> choose(int code, int line) {
    const std::string label = code == ui::kChoiceRedact ? "Redact" : "Send anyway";
    if (!shown_ || shown_->variant != ui::NoticeVariant::NotSent) {
      return std::unexpected(line_error(line, "no block notice is showing to choose \"" + label + "\" on"));
    }
    const std::vector<std::string>& offered = shown_->buttons;
    if (std::find(offered.begin(), offered.end(), label) == offered.end()) {
      return std::unexpected(line_error(
          line, "the block notice does not offer \"" + label + "\" (block action " +
                    std::string(storage::block_action_name(options_.block_action)) + ")"));
    }
    // The card hides itself before it hands the choice over.
    shown_.reset();
    injected_.clear();
    on_notice_choice(&ctx_, code, effects_);
    out_.flush();
    err_.flush();
    // Injected input reaches the hooks once the handler has returned.
    press_injected(line);
    return {};
  }

  static KeyPress marked(KeyPress k) {
    k.injected = true;
    return k;
  }

  void queue_packets(const std::string& t) {
    for (char16_t unit : text::utf8_to_utf16(t)) {
      KeyPress k{vk::Packet};
      k.scan = unit;
      injected_.push_back({marked(k), "injected text"});
    }
  }

  void inject(std::string action, const std::string& t) {
    out_.flush();
    err_.flush();
    ReplayRecord r;
    r.kind = ReplayRecord::Kind::Inject;
    r.action = std::move(action);
    r.text = t;
    sink_(r);
  }

  void console(std::string line, bool to_stderr) {
    ReplayRecord r;
    r.kind = ReplayRecord::Kind::Console;
    r.to_stderr = to_stderr;
    r.text = std::move(line);
    sink_(r);
  }

  void show_notice(const ui::Notice& n) {
    out_.flush();
    err_.flush();
    ReplayRecord r;
    r.kind = ReplayRecord::Kind::Notice;
    r.notice = n;
    // The real card's own layout, so that a block offering no "Redact" shows none here.
    if (n.variant == ui::NoticeVariant::NotSent) r.buttons = ui::block_notice_buttons(n, options_.block_action);
    sink_(r);
    std::optional<Instant> hide_at;
    if (const auto after = ui::notice_auto_hide(n.variant)) hide_at = now_ + *after;
    shown_ = Shown{n.variant, hide_at, r.buttons};
  }

  void hide_notice() {
    out_.flush();
    err_.flush();
    ReplayRecord r;
    r.kind = ReplayRecord::Kind::HideNotice;
    r.was_visible = shown_.has_value();
    sink_(r);
    shown_.reset();
  }

  void expire_notice() {
    if (shown_ && shown_->hide_at && *shown_->hide_at <= now_) shown_.reset();
  }

  std::vector<reporting::Attachment> take_attachments(const std::string& exe) {
    std::vector<reporting::Attachment> out;
    if (!chips_ || chips_->executable != exe) return out;
    for (const auto& name : chips_->names) {
      bool seen = false;
      for (const auto& a : out) seen = seen || a.filename == name;
      if (!seen) out.push_back({name, mime_type_for(name), std::nullopt});
    }
    chips_.reset();
    return out;
  }

  std::optional<std::string> clipboard_limited() const {
    return clipboard_text_within_limit(text::utf8_to_utf16(clipboard_));
  }

  struct Shown {
    ui::NoticeVariant variant;
    std::optional<Instant> hide_at;
    std::vector<std::string> buttons;  // a block card's, in their order
  };
  struct Chips {
    std::string executable;
    std::vector<std::string> names;
  };

  const ReplayOptions& options_;
  const std::function<void(const ReplayRecord&)>& sink_;
  LineSplitter out_, err_;
  surfaces::MemoryUiTree tree_;
  std::shared_ptr<surfaces::MemoryElement> composer_;

  AgentContext ctx_;
  HookEnv env_;
  ChoiceEffects effects_;
  TargetSlot targets_;
  SendButtonSlot buttons_;
  ComposerMailbox mailbox_;
  TabSwitches tabs_;

  const Instant start_ = Instant{} + std::chrono::hours(1);
  Instant now_ = start_;
  std::optional<surfaces::WatchTarget> watched_;  // what the composer watch resolved last
  std::map<std::pair<std::string, std::string>, std::size_t> windows_;
  std::set<surfaces::ProcessId> ended_;
  std::string last_composer_text_;
  std::optional<Chips> chips_;
  std::string clipboard_;
  bool credential_ = false;
  std::optional<std::string> typed_;  // the character a `type` key stands for
  std::optional<std::string> holds_;  // what a reading for a held send finds
  std::optional<std::uint64_t> reading_;  // the reading a held send asked for
  std::optional<Shown> shown_;
  std::vector<Injected> injected_;
};

}  // namespace

std::expected<void, std::string> run_replay(const std::vector<ScriptEvent>& events,
                                            const ReplayOptions& options,
                                            const std::function<void(const ReplayRecord&)>& sink) {
  // The agent's handlers judge through the detectors the process has bound, as the
  // running agent binds its policy's: the replay binds the ones it was given.
  judgement::DetectorSlot slot;
  slot.publish(options.detectors);
  const judgement::ScopedDetectorBinding binding(slot);
  Engine engine(options, sink);
  return engine.run(events);
}

}  // namespace velmir::check::replay
