#include "capture/composer_watch.h"

#include <algorithm>
#include <array>

#include "capture/composer.h"
#include "capture/keys.h"
#include "surfaces/browser_gate.h"
#include "surfaces/guarded_ui_tree.h"
#include "surfaces/ui_tree_rules.h"
#include "text/unicode.h"

namespace velmir::capture {

namespace {

constexpr std::size_t kMaxButtons = 60;
constexpr int kMaxAncestors = 3;
constexpr std::int32_t kMaxGap = 160;

// 0 when the spans overlap, otherwise the distance between their nearer edges.
std::int32_t gap(std::int32_t a_lo, std::int32_t a_hi, std::int32_t b_lo, std::int32_t b_hi) {
  if (a_hi < b_lo) return b_lo - a_hi;
  if (b_hi < a_lo) return a_lo - b_hi;
  return 0;
}

bool near_composer(const surfaces::UiRect& b, const surfaces::UiRect& f) {
  const std::int32_t w = b.right - b.left, h = b.bottom - b.top;
  return w >= 9 && w <= 399 && h >= 9 && h <= 199 &&
         gap(b.left, b.right, f.left, f.right) <= kMaxGap &&
         gap(b.top, b.bottom, f.top, f.bottom) <= kMaxGap;
}

std::string app_name(std::string_view label) {
  const auto sep = label.find(surfaces::LABEL_SEPARATOR);
  return std::string(sep == std::string_view::npos ? label : label.substr(0, sep));
}

}  // namespace

bool is_send_button_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kNames{
      "send",         "submit",           "send now",            "send prompt",
      "send message", "start voice mode", "send message button", "send message to assistant"};
  const std::string n = text::to_lower_ascii(text::trim(name));
  return std::find(kNames.begin(), kNames.end(), n) != kNames.end();
}

namespace {

std::optional<std::vector<surfaces::UiRect>> search_send_buttons(surfaces::UiTree& tree) {
  surfaces::UiNode focused = surfaces::focused_control(tree);
  if (!focused) return std::vector<surfaces::UiRect>{};
  const auto frect = focused->bounding_rectangle();
  if (!frect) return std::vector<surfaces::UiRect>{};

  surfaces::UiNode container = focused;
  for (int i = 0; i < kMaxAncestors; ++i) {
    surfaces::UiNode up = tree.parent(container);
    if (!up) break;
    container = std::move(up);
  }
  const auto buttons =
      tree.find_all(container, surfaces::TreeScope::Descendants, surfaces::control_type::Button);
  std::vector<surfaces::UiRect> kept;
  for (std::size_t i = 0; i < buttons.size() && i < kMaxButtons; ++i) {
    if (!buttons[i] || !is_send_button_name(buttons[i]->name())) continue;
    const auto r = buttons[i]->bounding_rectangle();
    if (r && near_composer(*r, *frect)) kept.push_back(*r);
  }
  return kept;
}

}  // namespace

std::optional<std::vector<surfaces::UiRect>> find_send_buttons(surfaces::UiTree& tree) {
  // A search that fails outright (a provider's broken answer) leaves the slot as it was;
  // the rest of the pass still reads the composer.
  try {
    return search_send_buttons(tree);
  } catch (...) {
    return std::nullopt;
  }
}

ui::Notice disclosure_notice(std::string_view label) {
  const std::string j30(30, ' '), j29(29, ' ');
  ui::Notice n;
  n.variant = ui::NoticeVariant::Active;
  n.title = "Prompts you send in " + app_name(label) + " are recorded.";
  n.body = "Not your documents, your email, or your browsing.";
  n.detail = "Velmir records what you type, paste or drop into an AI assistant," + j30 +
             "the names of files you attach, and what the policy decided." + j30 +
             "It does not read your documents, your email or your browsing." + j30 +
             "Secrets it detects are removed before anything is stored.\n\n" + j29 +
             "In a terminal it records what you type in the session while an" + j30 +
             "AI tool is running there, and a terminal is watched only when" + j30 +
             "every session in its window is an AI session.";
  return n;
}

void scan_chips(surfaces::UiTree& tree, const surfaces::WatchTarget& target, AttachmentStore& store) {
  if (target.url && surfaces::is_shared_artifact(*target.url)) {
    store.set_chips(target.executable, {});
    return;
  }
  if (surfaces::classify_browser_focus(tree) == surfaces::BrowserFocus::AddressBar) return;
  if (auto names = scan_attachment_chips(tree)) store.set_chips(target.executable, std::move(*names));
}

void focus_moved(bool to_password, TargetSlot& targets, TabSwitches& wake) {
  if (to_password) targets.withdraw();
  wake.wake_watch();
}

namespace {

// The guard's count of stalls: calls that ran into the time-out and passes out of budget.
std::uint64_t provider_stalls(surfaces::UiTree* ui) {
  const surfaces::ProviderGuard* g = ui != nullptr ? surfaces::provider_guard(*ui) : nullptr;
  return g != nullptr ? g->slow_calls + g->spent_passes : 0;
}

}  // namespace

void ComposerWatch::pass(surfaces::Instant now) {
  const std::uint64_t stalls = provider_stalls(env_.desktop->ui_tree());
  const surfaces::Unwatched unwatched = run_pass(now);
  if (env_.coverage == nullptr) return;
  front_clock_.observe(unwatched, now, *env_.coverage);
  if (provider_stalls(env_.desktop->ui_tree()) > stalls) env_.coverage->provider_hung(front_executable());
}

std::string ComposerWatch::front_executable() {
  if (last_target_) return last_target_->executable;
  surfaces::Desktop& d = *env_.desktop;
  const surfaces::WindowHandle window = d.foreground_window();
  const surfaces::ProcessId pid = window != 0 ? d.window_process_id(window) : 0;
  return pid != 0 ? d.process_executable(pid).value_or("?") : "?";
}

surfaces::Unwatched ComposerWatch::run_pass(surfaces::Instant now) {
  // A file dialog in front: only the dialog step; the published target ages meanwhile.
  const std::string cls = env_.foreground_class ? env_.foreground_class() : std::string();
  if (cls == "#32770") {
    dialog_was_in_front_ = true;
    if (env_.dialog_in_front) env_.dialog_in_front(last_target_);
    return surfaces::Unwatched::None;
  }
  if (dialog_was_in_front_) {
    dialog_was_in_front_ = false;
    if (env_.dialog_gone) env_.dialog_gone();
  }

  const std::uint64_t withdrawals = env_.targets->withdrawals();
  surfaces::Unwatched why = surfaces::Unwatched::None;
  std::optional<surfaces::WatchTarget> target =
      surfaces::resolve_foreground(cache_, *env_.desktop, now, &why);
  const surfaces::Unwatched unwatched =
      env_.coverage != nullptr ? surfaces::unwatched_in_front(*env_.desktop, target, why) : surfaces::Unwatched::None;
  surfaces::UiTree* ui = env_.desktop->ui_tree();
  // Whatever goes into a password box is not a prompt: nothing is watched while one has
  // the focus, told by UI Automation or, without it, by the focused control's style.
  if (target && ui != nullptr) {
    surfaces::UiNode focused = ui->focused_element();
    if (focused && focused->is_password()) target.reset();
  }
  // A password box told by its style stays with the target: the hooks follow the focus
  // into and out of it key by key, and keys typed right after it leaves must not wait for
  // the next pass.
  if (target && env_.desktop->focus_is_password_box(target->window)) target->password_focus = true;
  env_.targets->publish_target(target, now, withdrawals);
  last_target_ = target;

  if (target) {
    auto it = disclosed_.find(target->executable);
    if (it == disclosed_.end() || now - it->second > kDisclosureInterval) {
      disclosed_[target->executable] = now;
      if (env_.show_notice) env_.show_notice(disclosure_notice(target->label));
    }
  }
  if (env_.update_badge) env_.update_badge(target);

  if (!target) {
    env_.buttons->clear_send_buttons();
    last_text_.clear();
    return unwatched;
  }
  if (ui != nullptr) {
    if (auto rects = find_send_buttons(*ui)) {
      if (rects->empty()) {
        env_.buttons->clear_send_buttons();
      } else {
        env_.buttons->publish_send_buttons(std::move(*rects), now);
      }
    }
  }
  if (target->watch == surfaces::WatchWhen::IfAIProcessRunning) {
    // Terminals are never read from the screen.
    env_.buttons->clear_send_buttons();
    last_text_.clear();
    return unwatched;
  }
  if (ui == nullptr) return unwatched;
  if (env_.attachments != nullptr) scan_chips(*ui, *target, *env_.attachments);
  std::optional<std::string> text = read_composer_text(*ui);
  if (!text || *text == last_text_) return unwatched;
  last_text_ = *text;
  // Under the composer the hooks type into, so that the reading is judged with what was
  // typed there and reported under the surface's label.
  HookContext hc = hook_context(*target);
  env_.mailbox->put(std::move(hc.key), std::move(*text), std::move(hc.destination));
  if (env_.post_composer_text) env_.post_composer_text();
  return unwatched;
}

}  // namespace velmir::capture
