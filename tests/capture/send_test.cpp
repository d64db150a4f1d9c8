#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/keys.h"
#include "capture/redaction.h"
#include "capture/send.h"
#include "surfaces/guarded_ui_tree.h"
#include "surfaces/memory_ui_tree.h"
#include "text/unicode.h"

#include "../support/late_ui_tree.h"

namespace velmir::capture {
namespace {

using judgement::PolicyVerdict;
using judgement::VerdictKind;
using ui::NoticeVariant;

surfaces::UiProps composer(std::optional<std::string> value, bool read_only) {
  surfaces::UiProps p;
  p.control_type = surfaces::control_type::Edit;
  p.value = std::move(value);
  p.read_only = read_only;
  return p;
}

PolicyVerdict warn(std::optional<std::string> message) {
  return {VerdictKind::Warn, "claude", std::move(message)};
}
PolicyVerdict block(std::optional<std::string> message) {
  return {VerdictKind::Block, "grok", std::move(message)};
}

TEST(SendJudgement, NoticeTexts) {
  struct Case {
    OutcomeKind kind;
    std::vector<std::string> categories;
    std::string destination;
    PolicyVerdict verdict;
    ui::Notice expected;
  };
  const Case cases[] = {
      {OutcomeKind::Blocked, {"ssn"}, "ChatGPT", {},
       {NoticeVariant::NotSent, "ssn detected in ChatGPT",
        "Redact it, or press Enter again to send anyway", ""}},
      {OutcomeKind::Settled, {"credit_card"}, "Claude", {},
       {NoticeVariant::SecondLook, "credit card detected in Claude", "Remove it before sending",
        "", true, true, /*reading=*/true}},
      {OutcomeKind::Overridden, {"credit_card", "ssn"}, "ChatGPT", {},
       {NoticeVariant::SecondLook, "Sent with credit card, ssn", "This was recorded as an override",
        ""}},
      {OutcomeKind::Blocked, {"api_key"}, "Chrome \u00B7 https://chatgpt.com/c/1", {},
       {NoticeVariant::NotSent, "api key detected in Chrome",
        "Redact it, or press Enter again to send anyway", ""}},
      {OutcomeKind::Blocked, {"unapproved_app", "ssn"}, "Grok", block(std::nullopt),
       {NoticeVariant::NotSent, "grok isn't an approved AI tool",
        "Your organization blocks it. Use an approved AI tool instead", "", /*can_redact=*/true,
        /*can_override=*/false}},
      {OutcomeKind::Blocked, {"unapproved_app"}, "Grok", block("Grok is not allowed here."),
       {NoticeVariant::NotSent, "grok isn't an approved AI tool", "Grok is not allowed here.", "",
        false, false}},
      {OutcomeKind::Blocked, {"unapproved_app"}, "Windows Terminal \u00B7 claude",
       warn("Use ChatGPT Enterprise."),
       {NoticeVariant::NotSent, "claude isn't an approved AI tool",
        "Use ChatGPT Enterprise. Press Enter again to send anyway", "", /*can_redact=*/false,
        true}},
      {OutcomeKind::Blocked, {"unapproved_app"}, "Claude", warn(std::nullopt),
       {NoticeVariant::NotSent, "claude isn't an approved AI tool",
        "Press Enter again to send anyway", "", false, true}},
      {OutcomeKind::Overridden, {"unapproved_app", "credit_card"}, "Claude", warn("ignored"),
       {NoticeVariant::SecondLook, "Sent to claude, which isn't an approved AI tool",
        "This was recorded as an override", ""}},
  };
  for (const auto& c : cases) {
    JudgementEnv env;
    std::vector<std::string> asked;
    env.tenant_verdict = [&](std::string_view d) {
      asked.emplace_back(d);
      return c.verdict;
    };
    Outcome o{"k", "text", c.categories, c.kind, false};
    EXPECT_EQ(compose_notice(o, c.destination, env), c.expected) << c.expected.title;
  }
}

TEST(SendJudgement, LabelsAndCaptureKinds) {
  const std::pair<OutcomeKind, std::pair<std::string_view, std::string_view>> rows[] = {
      {OutcomeKind::Blocked, {"BLOCKED", "blocked_before_send"}},
      {OutcomeKind::Overridden, {"SENT ANYWAY", "overridden_by_sender"}},
      {OutcomeKind::Submitted, {"SUBMITTED", "submitted"}},
      {OutcomeKind::Settled, {"detected", "composer_settled"}},
  };
  for (const auto& [kind, names] : rows) {
    EXPECT_EQ(console_label(kind), names.first);
    EXPECT_EQ(reporting::wire_name(capture_kind_of(kind)), names.second);
  }
}

// What handle_outcome and handle_send leave behind, without the replay machinery.
struct Recorder {
  std::string out;
  std::vector<ui::Notice> notices;
  std::vector<reporting::ReportJob> jobs;
  int attachment_asks = 0;
  std::vector<reporting::Attachment> files;
  std::int64_t clock = 1767225600;

  JudgementEnv env() {
    JudgementEnv e;
    e.out = [this](std::string_view t) { out += t; };
    e.show_notice = [this](const ui::Notice& n) { notices.push_back(n); };
    e.take_attachments = [this](const std::string&) {
      ++attachment_asks;
      return std::exchange(files, {});
    };
    e.tenant_verdict = [](std::string_view) { return PolicyVerdict{}; };
    e.unix_now = [this] { return clock; };
    return e;
  }
};

TEST(SendJudgement, ReportsCarryTheClockAndNothingIsQueuedWithoutAReporter) {
  Recorder r;
  AgentContext ctx;
  ctx.reporter = [&](reporting::ReportJob j) { r.jobs.push_back(std::move(j)); };
  Outcome o{"k", "hello there", {}, OutcomeKind::Submitted, false};
  handle_outcome(ctx, r.env(), o, "ChatGPT", true, {});
  r.clock = -5;  // a clock before 1970 reads as unknown
  handle_outcome(ctx, r.env(), o, "ChatGPT", false, {});
  ASSERT_EQ(r.jobs.size(), 2u);
  EXPECT_EQ(r.jobs[0], (reporting::ReportJob{"hello there", "ChatGPT", {},
                                             reporting::CaptureKind::Submitted, 1767225600, true}));
  EXPECT_EQ(r.jobs[1].occurred_at, 0u);
  EXPECT_EQ(r.out, "SUBMITTED    ChatGPT\nSUBMITTED    ChatGPT\n");
  EXPECT_TRUE(r.notices.empty());

  AgentContext quiet;  // no API base: lines and notices only
  Recorder q;
  handle_outcome(quiet, q.env(), {"k", "4111111111111111", {"credit_card"}, OutcomeKind::Blocked, true},
                 "ChatGPT", false, {});
  EXPECT_EQ(q.out, "BLOCKED      ChatGPT  [credit_card]\n             press Enter again to send anyway\n");
  EXPECT_EQ(q.notices.size(), 1u);
}

TEST(SendJudgement, AHeldBackSendNeverLooksAtAttachments) {
  Recorder r;
  r.files = {{"a.pdf", "application/pdf", std::nullopt}};
  AgentContext ctx;
  Outcome held{"k", "4111111111111111", {"credit_card"}, OutcomeKind::Blocked, true};
  EXPECT_TRUE(handle_send(ctx, r.env(), held, true, "k", "chatgpt.exe", "ChatGPT"));
  EXPECT_EQ(r.attachment_asks, 0);
  // The send that goes through takes them, even without text; then they are gone.
  EXPECT_TRUE(handle_send(ctx, r.env(), std::nullopt, false, "k", "chatgpt.exe", "ChatGPT"));
  EXPECT_FALSE(handle_send(ctx, r.env(), std::nullopt, false, "k", "chatgpt.exe", "ChatGPT"));
  EXPECT_EQ(r.attachment_asks, 2);
}

TEST(Redaction, DecisionsOnTheCurrentComposer) {
  using Kind = RedactionAction::Kind;
  EXPECT_EQ(decide_redaction(nullptr, ui::kChoiceRedact), RedactionAction{});
  AgentContext ctx;
  EXPECT_EQ(decide_redaction(&ctx, ui::kChoiceRedact), RedactionAction{});  // no composer yet

  ctx.buffer.typed("k", "my ssn is 123-45-6789");
  EXPECT_EQ(decide_redaction(&ctx, 7), RedactionAction{});
  EXPECT_EQ(decide_redaction(&ctx, ui::kChoiceRedact),
            (RedactionAction{Kind::ReplaceComposer, "my ssn is [REDACTED]"}));
  EXPECT_EQ(ctx.buffer.text_of("k"), "my ssn is [REDACTED]");
  // Until the composer is seen to hold it, a second Redact makes the rewrite again.
  EXPECT_EQ(plan_notice_choice(&ctx, ui::kChoiceRedact),
            (ChoicePlan{ChoicePlan::Step::ReplaceComposer, "my ssn is [REDACTED]"}));
  ctx.buffer.rewrite_confirmed("k");
  // Nothing left to redact: nothing at all.
  EXPECT_EQ(plan_notice_choice(&ctx, ui::kChoiceRedact), ChoicePlan{});
  EXPECT_EQ(plan_notice_choice(&ctx, ui::kChoiceSendAnyway),
            (ChoicePlan{ChoicePlan::Step::ReplayEnter, ""}));
  EXPECT_EQ(ctx.buffer.pending_send_of("k"), "my ssn is [REDACTED]");

  ctx.buffer.paste("k", "4111 1111 1111 1111", {"credit_card"});
  EXPECT_EQ(plan_notice_choice(&ctx, ui::kChoiceSendAnyway),
            (ChoicePlan{ChoicePlan::Step::TypeText, "4111 1111 1111 1111"}));
  EXPECT_EQ(ctx.buffer.text_of("k"), "my ssn is [REDACTED]4111 1111 1111 1111");
  EXPECT_EQ(ctx.buffer.pending_send_of("k"), ctx.buffer.text_of("k"));
  EXPECT_EQ(ctx.buffer.pending_paste_of("k"), std::nullopt);
}

TEST(Redaction, ATerminalLineIsRubbedOutAndRetypedWithoutReadingTheScreen) {
  // One Backspace per character typed (not per byte), whatever UI Automation offers: a
  // console has no select-all, and Ctrl+A there lands in the line as a control character.
  struct Case {
    ComposerKey key;
    ChoicePlan plan;
  } cases[] = {
      {"conhost.exe#42", {ChoicePlan::Step::ReplaceTerminalLine, "n\u00ba [REDACTED]", 22}},
      {"windowsterminal.exe#7:1234", {ChoicePlan::Step::ReplaceTerminalLine, "n\u00ba [REDACTED]", 22}},
      {"chatgpt.exe#42", {ChoicePlan::Step::ReplaceComposer, "n\u00ba [REDACTED]"}},
      {"conhost.exe", {ChoicePlan::Step::ReplaceComposer, "n\u00ba [REDACTED]"}},  // read, not typed
  };
  for (const auto& c : cases) {
    AgentContext ctx;
    ctx.buffer.typed(c.key, "n\u00ba 4111 1111 1111 1111");
    EXPECT_EQ(plan_notice_choice(&ctx, ui::kChoiceRedact), c.plan) << c.key;
    EXPECT_EQ(ctx.buffer.text_of(c.key), "n\u00ba [REDACTED]") << c.key;
  }

  AgentContext ctx;
  ctx.buffer.typed("cmd.exe#9", "my ssn is 123-45-6789");
  surfaces::MemoryUiTree tree;
  tree.focus(tree.add(tree.add_window(9), composer("my ssn is 123-45-6789", false)));
  std::vector<std::string> calls;
  ChoiceEffects fx;
  fx.automation = &tree;
  fx.erase_and_type = [&](std::size_t n, const std::string& t) {
    calls.push_back("erase " + std::to_string(n) + ", type " + t);
  };
  fx.select_all_and_type = [&](const std::string& t) { calls.push_back("select_all_and_type " + t); };
  fx.wait = [&](std::chrono::milliseconds) { calls.push_back("wait"); };
  fx.err = [&](std::string_view t) { calls.push_back(std::string(t)); };
  on_notice_choice(&ctx, ui::kChoiceRedact, fx);
  EXPECT_EQ(calls, std::vector<std::string>{"erase 21, type my ssn is [REDACTED]"});
  EXPECT_EQ(tree.focused_element()->value(), "my ssn is 123-45-6789");  // not set through UIA
}

// A composer that changes what it is given (as some editors trim a trailing line break).
class TrimmingElement final : public surfaces::UiElement {
 public:
  std::string name() override { return ""; }
  std::string class_name() override { return ""; }
  std::string automation_id() override { return ""; }
  int control_type() override { return surfaces::control_type::Edit; }
  std::optional<surfaces::UiRect> bounding_rectangle() override { return std::nullopt; }
  std::optional<std::string> value() override { return v; }
  std::optional<bool> value_is_read_only() override { return std::nullopt; }
  bool set_value(std::string_view text) override {
    v = std::string(text.substr(0, text.size() - 1));
    return true;
  }
  std::optional<std::string> text(std::size_t) override { return std::nullopt; }
  std::optional<bool> is_selected() override { return std::nullopt; }
  bool is_password() override { return false; }
  std::string v;
};

class OneElementTree final : public surfaces::UiTree {
 public:
  explicit OneElementTree(surfaces::UiNode e) : e_(std::move(e)) {}
  surfaces::UiNode focused_element() override { return e_; }
  surfaces::UiNode element_from_window(surfaces::WindowHandle) override { return e_; }
  surfaces::UiNode parent(const surfaces::UiNode&) override { return nullptr; }
  std::vector<surfaces::UiNode> find_all(const surfaces::UiNode&, surfaces::TreeScope,
                                         std::optional<int>) override {
    return {};
  }

 private:
  surfaces::UiNode e_;
};

TEST(Redaction, SetComposerValueNeedsAWritableValueThatReadsBack) {
  struct Case {
    std::optional<std::string> value;
    bool read_only;
    bool expected;
  };
  const Case cases[] = {
      {"old", false, true},
      {"", false, true},
      {"old", true, false},
      {std::nullopt, false, false},  // no value pattern
  };
  for (const auto& c : cases) {
    surfaces::MemoryUiTree tree;
    auto e = tree.add(tree.add_window(1), composer(c.value, c.read_only));
    tree.focus(e);
    EXPECT_EQ(set_composer_value(tree, "new [REDACTED]"), c.expected);
    if (c.expected) {
      EXPECT_EQ(e->props.value, "new [REDACTED]");
    }
  }
  surfaces::MemoryUiTree nothing_focused;
  EXPECT_FALSE(set_composer_value(nothing_focused, "x"));
  auto trimming = std::make_shared<TrimmingElement>();
  OneElementTree tree(trimming);
  EXPECT_FALSE(set_composer_value(tree, "text\n"));
  EXPECT_EQ(trimming->v, "text");
}

TEST(Redaction, ReplacingTheComposerFallsBackToKeysAndChecksTheResult) {
  const std::string gap(26, ' ');
  auto message = [&](const char* uia) {
    return "velmir: redaction did not take \u2014 the composer still" + gap +
           "matches a detector (uia_path=" + uia + "). The prompt" + gap +
           "was NOT cleaned; the next send will be judged again.\n";
  };
  struct Case {
    const char* name;
    bool automation, read_only;
    std::string typed_lands;  // what the keystroke path leaves in the composer
    std::vector<std::string> calls;
    std::string err;
    // The next send: held back with the text from before the redaction until the
    // composer is seen to hold the redacted text.
    OutcomeKind next_send;
  };
  const Case cases[] = {
      {"value pattern takes it", true, false, "", {}, "", OutcomeKind::Submitted},
      {"read-only: keys, then a check that still finds the number", true, true,
       "my ssn is 123-45-6789", {"select_all_and_type my ssn is [REDACTED]", "wait 120"},
       message("false"), OutcomeKind::Blocked},
      {"read-only: keys that worked", true, true, "my ssn is [REDACTED]",
       {"select_all_and_type my ssn is [REDACTED]", "wait 120"}, "", OutcomeKind::Submitted},
      {"no UI Automation: keys, not yet seen through the hooks", false, false, "",
       {"select_all_and_type my ssn is [REDACTED]", "wait 120"}, "", OutcomeKind::Blocked},
  };
  for (const auto& c : cases) {
    AgentContext ctx;
    ctx.buffer.typed("k", "my ssn is 123-45-6789");
    surfaces::MemoryUiTree tree;
    auto e = tree.add(tree.add_window(1), composer("my ssn is 123-45-6789", c.read_only));
    tree.focus(e);
    std::vector<std::string> calls;
    std::string err;
    ChoiceEffects fx;
    fx.automation = c.automation ? &tree : nullptr;
    fx.select_all_and_type = [&](const std::string& t) {
      calls.push_back("select_all_and_type " + t);
      e->props.value = c.typed_lands;
    };
    fx.wait = [&](std::chrono::milliseconds ms) { calls.push_back("wait " + std::to_string(ms.count())); };
    fx.replay_enter = [&] { calls.push_back("enter"); };
    fx.type_text = [&](const std::string& t) { calls.push_back("type " + t); };
    fx.err = [&](std::string_view t) { err += t; };
    on_notice_choice(&ctx, ui::kChoiceRedact, fx);
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    // The buffer keeps the redacted text whatever the composer did.
    EXPECT_EQ(ctx.buffer.text_of("k"), "my ssn is [REDACTED]") << c.name;
    std::optional<Outcome> sent = ctx.buffer.send("k", {});
    ASSERT_TRUE(sent) << c.name;
    EXPECT_EQ(sent->kind, c.next_send) << c.name;
    EXPECT_EQ(sent->text, c.next_send == OutcomeKind::Blocked ? "my ssn is 123-45-6789"
                                                              : "my ssn is [REDACTED]")
        << c.name;
  }
}

// A composer longer than the buffer keeps: the buffer holds only its tail, so a select-all
// and the tail typed would throw the front of the user's prompt away. Only the whole
// composer, read back, is rewritten; without a reading it is left as it is and stays held.
TEST(Redaction, ALongComposerIsRewrittenWholeOrNotAtAll) {
  const std::string front(4000, 'x');
  const std::string whole = front + " my ssn is 123-45-6789";
  struct Case {
    const char* name;
    bool automation;
    std::string composer_after;
    std::string err;
    OutcomeKind next_send;
  };
  const Case cases[] = {
      {"value pattern: the whole composer, redacted", true, front + " my ssn is [REDACTED]", "",
       OutcomeKind::Submitted},
      {"no UI Automation: left as it is, and said so", false, whole, std::string(kLongComposerMessage),
       OutcomeKind::Blocked},
  };
  for (const auto& c : cases) {
    AgentContext ctx;
    ctx.buffer.typed("k", whole);
    ASSERT_TRUE(ctx.buffer.text_cut_of("k"));
    surfaces::MemoryUiTree tree;
    auto e = tree.add(tree.add_window(1), composer(whole, false));
    tree.focus(e);
    std::vector<std::string> calls;
    std::string err;
    ChoiceEffects fx;
    fx.automation = c.automation ? &tree : nullptr;
    fx.select_all_and_type = [&](const std::string& t) {
      calls.push_back("select_all_and_type");
      e->props.value = t;
    };
    fx.err = [&](std::string_view t) { err += t; };
    on_notice_choice(&ctx, ui::kChoiceRedact, fx);
    EXPECT_TRUE(calls.empty()) << c.name;
    EXPECT_EQ(e->props.value, c.composer_after) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    std::optional<Outcome> sent = ctx.buffer.send("k", {});
    ASSERT_TRUE(sent) << c.name;
    EXPECT_EQ(sent->kind, c.next_send) << c.name;
  }
}

// Each UI Automation step of a Redact (reading the whole composer, setting it, reading it
// back) is one pass of the guard's budget, like a watch pass: a provider that answers
// every call late cannot stretch a step past the budget and one call, and what it leaves
// unanswered counts as unread (the keystroke path, or the composer left as it is).
TEST(Redaction, EachUiAutomationStepOfARewriteEndsWithinThePassBudget) {
  using surfaces::ProviderGuard;
  const std::string front(4000, 'x');
  struct Case {
    const char* name;
    std::string composer;
    std::vector<std::string> calls;
    int steps;  // UI Automation steps the rewrite takes
  };
  const Case cases[] = {
      {"the composer: set, then keys and a read-back", "my ssn is 123-45-6789",
       {"select_all_and_type", "wait"}, 2},
      {"a long composer: not read in time, left as it is", front + " my ssn is 123-45-6789", {}, 1},
  };
  for (const auto& c : cases) {
    testing::LateClock provider;
    provider.delay = std::chrono::milliseconds(400);
    auto late = std::make_unique<testing::LateUiTree>(provider);
    auto e = late->mem.add(late->mem.add_window(1), composer(c.composer, false));
    late->mem.focus(e);
    std::unique_ptr<surfaces::UiTree> tree =
        surfaces::guard_ui_tree(std::move(late), [&] { return provider.now; });

    AgentContext ctx;
    ctx.buffer.typed("k", c.composer);
    std::vector<std::string> calls;
    std::chrono::milliseconds waited{0};
    ChoiceEffects fx;
    fx.automation = tree.get();
    fx.select_all_and_type = [&](const std::string&) { calls.push_back("select_all_and_type"); };
    fx.wait = [&](std::chrono::milliseconds ms) {
      calls.push_back("wait");
      waited += ms;
      provider.now += ms;
    };
    const surfaces::Instant started = provider.now;
    const ChoiceResult r = carry_out_plan(plan_notice_choice(&ctx, ui::kChoiceRedact), fx);
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_FALSE(r.uia_path) << c.name;
    EXPECT_LE(provider.now - started - waited, c.steps * (ProviderGuard::kPassBudget + provider.delay)) << c.name;
    EXPECT_EQ(provider_guard(*tree)->slow_calls, 0u) << c.name;  // the budget held it, not a pause
    EXPECT_EQ(e->props.value, c.composer) << c.name;
  }
}

TEST(Redaction, WithoutAReadBackTheRewriteCountsOnceItsKeysAreSeenInOrder) {
  // The keystroke path's key-downs as the hooks see them: Ctrl, A, one packet per unit.
  using Key = std::pair<std::uint32_t, std::uint32_t>;
  std::vector<Key> keys = {{vk::Control, 0}, {'A', 0}};
  for (char16_t u : std::u16string(u"n\u00ba [REDACTED]")) keys.push_back({vk::Packet, u});
  auto without = [&](std::size_t i) {
    auto k = keys;
    k.erase(k.begin() + static_cast<std::ptrdiff_t>(i));
    return k;
  };
  auto swapped = keys;
  std::swap(swapped[3], swapped[4]);
  auto left_control = keys;
  left_control[0].first = 0xA2;
  auto with_stray = keys;
  with_stray.insert(with_stray.begin() + 2, Key{vk::Packet, u'x'});
  struct Case {
    const char* name;
    std::vector<Key> seen_before, seen_after;  // before and after the plan is finished
    bool confirmed;
  };
  const Case cases[] = {
      {"all seen after the plan is finished", {}, keys, true},
      {"all seen before it is finished", keys, {}, true},
      {"a stray injected key between them is passed over", with_stray, {}, true},
      {"Control reported as the left Control key", left_control, {}, true},
      {"the chord's Ctrl never seen", without(0), {}, false},
      {"one character lost", {}, without(5), false},
      {"two characters out of order", swapped, {}, false},
  };
  for (const auto& c : cases) {
    AgentContext ctx;
    ctx.buffer.typed("chatgpt.exe#5", "n\u00ba 4111 1111 1111 1111");
    ChoicePlan plan = plan_notice_choice(&ctx, ui::kChoiceRedact);
    ASSERT_EQ(plan.step, ChoicePlan::Step::ReplaceComposer);
    for (auto [k, scan] : c.seen_before) note_injected_key(ctx, k, scan);
    finish_plan(ctx, plan, ChoiceResult{}, nullptr);
    for (auto [k, scan] : c.seen_after) note_injected_key(ctx, k, scan);
    EXPECT_EQ(!ctx.buffer.unconfirmed_original_of("chatgpt.exe#5"), c.confirmed) << c.name;
  }

  // A terminal line: one Backspace per character, then the text.
  AgentContext ctx;
  ctx.buffer.typed("conhost.exe#3", "pay 4111 1111 1111 1111");
  ChoicePlan plan = plan_notice_choice(&ctx, ui::kChoiceRedact);
  finish_plan(ctx, plan, ChoiceResult{}, nullptr);
  for (std::size_t i = 0; i < plan.erase; ++i) note_injected_key(ctx, vk::Back, 0);
  EXPECT_TRUE(ctx.buffer.unconfirmed_original_of("conhost.exe#3"));
  for (char16_t u : text::utf8_to_utf16(plan.text)) note_injected_key(ctx, vk::Packet, u);
  EXPECT_FALSE(ctx.buffer.unconfirmed_original_of("conhost.exe#3"));
}

TEST(Redaction, TypedTextGoesInChunksOfSixtyFourUnits) {
  std::string text(130, 'a');
  auto chunks = type_text_chunks(text);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 64u);
  EXPECT_EQ(chunks[1].size(), 64u);
  EXPECT_EQ(chunks[2].size(), 2u);
  // Units, not characters: an emoji is two.
  auto emoji = type_text_chunks(std::string(63, 'a') + "\xF0\x9F\x98\x80");
  ASSERT_EQ(emoji.size(), 2u);
  EXPECT_EQ(emoji[0].size(), 64u);
  EXPECT_EQ(emoji[1].size(), 1u);
  EXPECT_TRUE(type_text_chunks("").empty());
}

}  // namespace
}  // namespace velmir::capture
