// Whole scenarios: scripts of keys and clicks replayed through the agent's handlers, with
// what the agent prints, shows, reports and injects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "check/check.h"
#include "check/commands.h"
#include "check/replay/engine.h"
#include "check/replay/render.h"
#include "check/replay/script.h"
#include "os/env.h"
#include "os/files.h"

namespace velmir::check::replay {
namespace {

using storage::BlockAction;

struct Output {
  std::string out, err;
};

Output replay(const std::string& script, const ReplayOptions& options) {
  auto events = parse_replay_script(script);
  EXPECT_TRUE(events.has_value()) << events.error();
  Output o;
  if (!events) return o;
  auto done = run_replay(*events, options, [&](const ReplayRecord& r) {
    auto line = replay_readable(r);
    if (!line) return;
    (r.kind == ReplayRecord::Kind::Console && r.to_stderr ? o.err : o.out) += *line + "\n";
  });
  EXPECT_TRUE(done.has_value()) << done.error();
  return o;
}

ReplayOptions with_policy(const char* envelope) {
  ReplayOptions o;
  o.policy = judgement::parse_tenant_policy(nlohmann::json::parse(envelope));
  EXPECT_TRUE(o.policy.has_value());
  return o;
}

const char* kBlockGrok = R"({"tenantBundle":{"content":{
    "prohibited_assistants":["grok"],
    "rules":[{"type":"unapproved_app","severity":"block"}]}}})";
const char* kWarnUnapproved = R"({"tenantBundle":{"content":{
    "approved_assistants":["chatgpt"],
    "rules":[{"type":"unapproved_app","severity":"warn","message":"Use ChatGPT Enterprise."}]}}})";

struct Case {
  const char* name;
  ReplayOptions options;
  std::string script;
  std::string out;
  std::string err = "";
};

ReplayOptions verbose() {
  ReplayOptions o;
  o.verbose = true;
  return o;
}
ReplayOptions auto_redact() {
  ReplayOptions o;
  o.auto_redact = true;
  return o;
}
ReplayOptions block_action(BlockAction a) {
  ReplayOptions o;
  o.block_action = a;
  return o;
}

const char* kChatGpt = "target chatgpt.exe Always ChatGPT\n";

// The console, notice and report lines of a held-back send of a card number to ChatGPT.
std::string blocked_card(const std::string& text, int line, const std::string& what = "enter",
                         const std::string& buttons = "Redact | Send anyway", bool paste = false) {
  return "BLOCKED      ChatGPT  [credit_card]\n"
         "             press Enter again to send anyway\n"
         "> notice [Not sent] credit card detected in ChatGPT / Redact it, or press Enter again "
         "to send anyway  (" + buttons + ")\n"
         "> report blocked_before_send to ChatGPT: \"" + text + "\"" + (paste ? " (paste)" : "") +
         "\n> swallowed " + what + " (line " + std::to_string(line) + ")\n";
}
std::string overridden_card(const std::string& text) {
  return "SENT ANYWAY  ChatGPT  [credit_card]\n"
         "> notice [Worth a second look] Sent with credit card / This was recorded as an override\n"
         "> report overridden_by_sender to ChatGPT: \"" + text + "\"\n";
}
std::string settled(const std::string& category, const std::string& text, bool paste = false) {
  std::string shown = category == "credit_card" ? "credit card" : category;
  return "detected     ChatGPT  [" + category + "]\n"
         "> notice [Worth a second look] " + shown + " detected in ChatGPT / Remove it before sending\n"
         "> report composer_settled to ChatGPT: \"" + text + "\"" + (paste ? " (paste)" : "") + "\n";
}
std::string submitted(const std::string& text, const std::string& dest = "ChatGPT") {
  return "SUBMITTED    " + dest + "\n> report submitted to " + dest + ": \"" + text + "\"\n";
}

const std::string kCard = "4111111111111111";

TEST(Replay, Scenarios) {
  std::string others15, others16;
  for (int i = 1; i <= 16; ++i) {
    std::string t = "target app" + std::to_string(i) + ".exe Always App " + std::to_string(i) +
                    "\ntype hi\n";
    if (i <= 15) others15 += t;
    others16 += t;
  }
  std::string long_text(1000, 'x');

  const Case cases[] = {
      {"the road of one prompt: typed card, Enter held back, Enter again sends anyway",
       {},
       std::string(kChatGpt) + "type " + kCard + "\nkey enter\nkey enter\n",
       settled("credit_card", kCard) + blocked_card(kCard, 3) + overridden_card(kCard)},

      {"a character typed between the presses holds the send back again",
       {},
       std::string(kChatGpt) + "type " + kCard + "\nkey enter\ntype !\nkey enter\nkey enter\n",
       settled("credit_card", kCard) + blocked_card(kCard, 3) + "> notice hidden\n" +
           blocked_card(kCard + "!", 5) + overridden_card(kCard + "!")},

      {"typing into another composer withdraws the held-back send",
       {},
       std::string(kChatGpt) + "type " + kCard + "\nkey enter\n" +
           "target claude.exe Always Claude\ntype hi\n" + kChatGpt + "key enter\nkey enter\n",
       settled("credit_card", kCard) + blocked_card(kCard, 3) + "> notice hidden\n" +
           blocked_card(kCard, 7) + overridden_card(kCard)},

      {"a prohibited tool is held back on every press; its card offers only Got it",
       with_policy(kBlockGrok),
       "target grok.exe Always Grok\ntype hello there\nkey enter\nkey enter\n",
       [] {
         std::string b =
             "BLOCKED      Grok  [unapproved_app]\n"
             "             press Enter again to send anyway\n"
             "> notice [Not sent] grok isn't an approved AI tool / Your organization blocks it. "
             "Use an approved AI tool instead  (Got it)\n"
             "> report blocked_before_send to Grok: \"hello there\"\n";
         return b + "> swallowed enter (line 3)\n" + b + "> swallowed enter (line 4)\n";
       }()},

      {"an unapproved tool warns once, then the second press sends anyway",
       with_policy(kWarnUnapproved),
       "target claude.exe Always Claude\ntype summarize this\nkey enter\nkey enter\n",
       "BLOCKED      Claude  [unapproved_app]\n"
       "             press Enter again to send anyway\n"
       "> notice [Not sent] claude isn't an approved AI tool / Use ChatGPT Enterprise. Press "
       "Enter again to send anyway  (Send anyway)\n"
       "> report blocked_before_send to Claude: \"summarize this\"\n"
       "> swallowed enter (line 3)\n"
       "SENT ANYWAY  Claude  [unapproved_app]\n"
       "> notice [Worth a second look] Sent to claude, which isn't an approved AI tool / This "
       "was recorded as an override\n"
       "> report overridden_by_sender to Claude: \"summarize this\"\n"},

      {"a pasted card is held back, the same paste again goes through and is kept, also on Escape",
       verbose(),
       std::string(kChatGpt) +
           "type c\npaste 4111 1111 1111 1111\npaste 4111 1111 1111 1111\nkey escape\n",
       "BLOCKED      ChatGPT  [credit_card]\n"
       "             press Enter again to send anyway\n"
       "> notice [Not sent] credit card detected in ChatGPT / Redact it, or press Enter again "
       "to send anyway  (Redact | Send anyway)\n"
       "> report blocked_before_send to ChatGPT: \"4111 1111 1111 1111\" (paste)\n"
       "> swallowed ctrl+v (line 3)\n"
       "SENT ANYWAY  ChatGPT  [credit_card]\n"
       "> notice [Worth a second look] Sent with credit card / This was recorded as an override\n"
       "> report overridden_by_sender to ChatGPT: \"4111 1111 1111 1111\" (paste)\n"
       "> notice hidden\n",
       "   \u00B7 ChatGPT: c\n   \u00B7 ChatGPT: c4111 1111 1111 1111\n"},

      {"a clean paste joins the buffer; the send after it waits for a reading and is let go",
       verbose(),
       std::string(kChatGpt) + "paste hello world\nholds hello world\nkey enter\n",
       "> swallowed enter (line 4)\nSUBMITTED    ChatGPT\n> report submitted to ChatGPT: \"hello world\"\n"
       "> inject enter\n",
       "   \u00B7 ChatGPT: send held for a reading of the composer\n"},

      {"fifteen other composers keep the held-back text",
       {},
       std::string(kChatGpt) + "type " + kCard + "\nkey enter\n" + others15 + kChatGpt +
           "key enter\n",
       settled("credit_card", kCard) + blocked_card(kCard, 3) + "> notice hidden\n" +
           blocked_card(kCard, 35)},

      {"the sixteenth other composer evicts it",
       verbose(),
       std::string(kChatGpt) + "type " + kCard + "\nkey enter\n" + others16 + kChatGpt +
           "key enter\n",
       settled("credit_card", kCard) + blocked_card(kCard, 3) + "> notice hidden\n",
       [] {
         std::string e;
         for (std::size_t n = 1; n < kCard.size(); ++n) e += "   \u00B7 ChatGPT: " + kCard.substr(0, n) + "\n";
         for (int i = 1; i <= 16; ++i) {
           e += "   \u00B7 App " + std::to_string(i) + ": h\n   \u00B7 App " +
                std::to_string(i) + ": hi\n";
         }
         return e + "   \u00B7 ChatGPT: \n";
       }()},

      {"a composer cut by the cap is never reported by its tail alone",
       {},
       std::string(kChatGpt) + "type " + long_text + "yz\nkey enter\n",
       "> swallowed enter (line 3)\n" + submitted("[text not confirmed]") + "> inject enter\n"},

      {"auto-redact: the detection reports what was typed, the send is judged redacted",
       auto_redact(),
       std::string(kChatGpt) + "type my ssn is 123-45-6789\nkey enter\n",
       settled("ssn", "my ssn is 123-45-6789") + "> inject replace \"my ssn is [REDACTED]\"\n" +
           submitted("my ssn is [REDACTED]")},

      {"auto-redact: a paste holding a number is swallowed and typed in redacted",
       auto_redact(),
       std::string(kChatGpt) + "type card:\npaste 4111 1111 1111 1111\nkey enter\n",
       "detected     ChatGPT  [credit_card]\n"
       "> notice [Worth a second look] credit card detected in ChatGPT / Remove it before sending\n"
       "> report composer_settled to ChatGPT: \"4111 1111 1111 1111\" (paste)\n"
       "> inject type \"[REDACTED]\"\n"
       "> swallowed ctrl+v (line 3)\n" +
           submitted("card:[REDACTED]")},

      {"a web search says nothing and holds nothing back",
       {},
       "target comet.exe IfAITabActive Comet \u00B7 Web SEARCH\ntype " + kCard +
           "\nkey enter\npaste 123-45-6789\nattach a.pdf\nkey enter\n",
       ""},

      {"attached files: the ATTACHED line, the report and the file-name notice",
       {},
       std::string(kChatGpt) + "attach report.pdf photo.PNG notes\ntype please review\nkey enter\n",
       "ATTACHED     ChatGPT  [report.pdf, photo.PNG, notes]\n"
       "SUBMITTED    ChatGPT  [attachment]\n"
       "> report submitted to ChatGPT: \"please review\" with report.pdf (application/pdf), "
       "photo.PNG (image/png), notes\n"
       "> notice [Worth a second look] Sent with report.pdf, photo.PNG, notes / Only the file "
       "names were recorded, never their contents.\n"},

      {"a held-back send keeps the files for the send that goes through",
       {},
       std::string(kChatGpt) + "attach notes.txt\ntype " + kCard + "\nkey enter\nkey enter\n",
       settled("credit_card", kCard) + blocked_card(kCard, 4) +
           "ATTACHED     ChatGPT  [notes.txt]\n"
           "SENT ANYWAY  ChatGPT  [credit_card,attachment]\n"
           "> notice [Worth a second look] Sent with credit card, attachment / This was recorded "
           "as an override\n"
           "> report overridden_by_sender to ChatGPT: \"" + kCard +
           "\" with notes.txt (text/plain)\n"},

      {"files sent without text: the notice stays up",
       {},
       std::string(kChatGpt) + "attach scan.pdf\nkey enter\n",
       "ATTACHED     ChatGPT  [scan.pdf]\n"
       "SUBMITTED    ChatGPT  [attachment]\n"
       "> report submitted to ChatGPT: \"\" with scan.pdf (application/pdf)\n"
       "> notice [Worth a second look] Sent with scan.pdf / Only the file names were recorded, "
       "never their contents.\n"},

      {"nothing typed into a credential prompt is looked at",
       verbose(),
       std::string(kChatGpt) + "credential on\ntype " + kCard + "\nkey enter\npaste " + kCard +
           "\ncredential off\nkey enter\n",
       "",
       "   \u00B7 ChatGPT: \n"},

      {"Caps Lock, AltGr and Control chords record nothing; Ctrl+Backspace removes one character",
       {},
       std::string(kChatGpt) +
           "key capslock\nkey h\nkey shift+i\nkey altgr+e\nkey ctrl+c\ntype !!\nkey ctrl+backspace\nkey enter\n",
       submitted("hI!")},

      {"Ctrl+Enter is a send; Shift+Enter is a new line, never a send or the second press",
       {},
       std::string(kChatGpt) + "type " + kCard + "\nkey ctrl+enter\nkey shift+enter\n" +
           "attach a.pdf\ntype hello there\nkey shift+enter\nkey enter\n",
       settled("credit_card", kCard) + blocked_card(kCard, 3, "ctrl+enter") + "> notice hidden\n" +
           blocked_card(kCard + "\\nhello there\\n", 8)},

      {"a target published 1.4 s before a key is used, one published 1.6 s before is not",
       {},
       std::string(kChatGpt) + "wait 1400\ntype " + kCard + "\n" + kChatGpt +
           "wait 1600\nkey enter\n" + kChatGpt + "wait 1500\nkey enter\n",
       settled("credit_card", kCard) + blocked_card(kCard, 9)},

      {"a click on the send button is a send while the button is fresh",
       {},
       std::string(kChatGpt) + "type " + kCard + "\nwait 1400\nclick-send\nwait 200\nclick-send\n" +
           kChatGpt + "click-send\nright-click\n",
       settled("credit_card", kCard) + blocked_card(kCard, 4, "click-send") +
           overridden_card(kCard)},

      {"a terminal pastes on a right click; its target ends with its AI tool",
       {},
       "target windowsterminal.exe IfAIProcessRunning Windows Terminal \u00B7 claude\n"
       "clipboard KEY=ghp_abcdefghijklmnopqrstuvwxyz012345\nright-click\nkey shift+insert\n"
       "composer " + kCard + "\nai-process-exits\nkey ctrl+shift+insert\nkey enter\n",
       "BLOCKED      Windows Terminal \u00B7 claude  [api_key]\n"
       "             press Enter again to send anyway\n"
       "> notice [Not sent] api key detected in Windows Terminal / Redact it, or press Enter "
       "again to send anyway  (Redact | Send anyway)\n"
       "> report blocked_before_send to Windows Terminal \u00B7 claude: "
       "\"KEY=ghp_abcdefghijklmnopqrstuvwxyz012345\" (paste)\n"
       "> swallowed right-click (line 3)\n"
       "SENT ANYWAY  Windows Terminal \u00B7 claude  [api_key]\n"
       "> notice [Worth a second look] Sent with api key / This was recorded as an override\n"
       "> report overridden_by_sender to Windows Terminal \u00B7 claude: "
       "\"KEY=ghp_abcdefghijklmnopqrstuvwxyz012345\" (paste)\n"},

      // A reading goes to the composer the keys go to, under the surface's label: the send
      // that follows is judged on it.
      {"text read from the composer is announced under the surface's label, once, and judged at the send",
       {},
       std::string(kChatGpt) + "composer card " + kCard + "\ncomposer card " + kCard +
           "\nkey enter\n",
       settled("credit_card", "card " + kCard, true) + blocked_card("card " + kCard, 4)},

      {"the composer watch reading the held-back text neither withdraws nor announces it again",
       {},
       std::string(kChatGpt) + "type " + kCard + "\nkey enter\ncomposer " + kCard + "\nkey enter\n",
       settled("credit_card", kCard) + blocked_card(kCard, 3) + overridden_card(kCard)},

      {"Redact on a held-back send replaces the composer's text",
       {},
       std::string(kChatGpt) + "type my ssn is 123-45-6789\nkey enter\nchoose redact\nkey enter\n",
       "detected     ChatGPT  [ssn]\n"
       "> notice [Worth a second look] ssn detected in ChatGPT / Remove it before sending\n"
       "> report composer_settled to ChatGPT: \"my ssn is 123-45-6789\"\n"
       "BLOCKED      ChatGPT  [ssn]\n"
       "             press Enter again to send anyway\n"
       "> notice [Not sent] ssn detected in ChatGPT / Redact it, or press Enter again to send "
       "anyway  (Redact | Send anyway)\n"
       "> report blocked_before_send to ChatGPT: \"my ssn is 123-45-6789\"\n"
       "> swallowed enter (line 3)\n"
       "> inject replace \"my ssn is [REDACTED]\"\n" +
           submitted("my ssn is [REDACTED]")},

      {"Redact on a held-back line in a terminal rubs the line out and retypes it",
       {},
       "target conhost.exe IfAIProcessRunning Console Host \u00B7 claude\ntype pay " + kCard +
           "\nkey enter\nchoose redact\nkey enter\n",
       "detected     Console Host \u00B7 claude  [credit_card]\n"
       "> notice [Worth a second look] credit card detected in Console Host / Remove it before sending\n"
       "> report composer_settled to Console Host \u00B7 claude: \"pay " + kCard + "\"\n"
       "BLOCKED      Console Host \u00B7 claude  [credit_card]\n"
       "             press Enter again to send anyway\n"
       "> notice [Not sent] credit card detected in Console Host / Redact it, or press Enter "
       "again to send anyway  (Redact | Send anyway)\n"
       "> report blocked_before_send to Console Host \u00B7 claude: \"pay " + kCard + "\"\n"
       "> swallowed enter (line 3)\n"
       "> inject replace-line \"pay [REDACTED]\"\n" +
           submitted("pay [REDACTED]", "Console Host \u00B7 claude")},

      {"Send anyway on a held-back send replays Enter, which goes through",
       block_action(BlockAction::OverrideOnly),
       std::string(kChatGpt) + "type " + kCard + "\nkey enter\nchoose send-anyway\n",
       settled("credit_card", kCard) + blocked_card(kCard, 3, "enter", "Send anyway") +
           "> inject enter\n" + overridden_card(kCard)},

      {"Redact on a held-back paste types the redacted text where the paste would have gone",
       block_action(BlockAction::RedactOnly),
       std::string(kChatGpt) + "type card:\npaste 4111 1111 1111 1111\nchoose redact\nkey enter\n",
       blocked_card("4111 1111 1111 1111", 3, "ctrl+v", "Redact", true) + "> inject type \"[REDACTED]\"\n" +
           submitted("card:[REDACTED]")},

      {"Send anyway on a held-back paste types the clipboard and injects no Enter",
       {},
       std::string(kChatGpt) + "type card:\npaste 4111 1111 1111 1111\nchoose send-anyway\n" +
           "key enter\n",
       blocked_card("4111 1111 1111 1111", 3, "ctrl+v", "Redact | Send anyway", true) +
           "> inject type \"4111 1111 1111 1111\"\n" +
           overridden_card("card:4111 1111 1111 1111")},
  };
  for (const auto& c : cases) {
    Output o = replay(c.script, c.options);
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
  }
}

// What the backend is told, in order, and whether the script's last input was swallowed.
struct Told {
  std::vector<std::string> reports;
  bool last_swallowed = false;
};

Told told(const std::string& script, const ReplayOptions& options = {}) {
  Told t;
  auto events = parse_replay_script(script);
  EXPECT_TRUE(events.has_value()) << script;
  if (!events) return t;
  const int last_line = events->back().line;
  auto done = run_replay(*events, options, [&](const ReplayRecord& r) {
    if (r.kind == ReplayRecord::Kind::Report) {
      t.reports.push_back(std::string(reporting::wire_name(r.job.capture)) + " " + r.job.text);
    }
    if (r.kind == ReplayRecord::Kind::Input && r.line == last_line) t.last_swallowed = r.swallowed;
  });
  EXPECT_TRUE(done.has_value()) << script;
  return t;
}

TEST(Replay, OnlyTheNextSendOfTheUnchangedTextOverridesAHeldBackOne) {
  const std::string ssn = "my ssn is 123-45-6789";
  const std::string claude = "target claude.exe Always Claude\n";
  std::string backspaces;
  for (int i = 0; i < 18; ++i) backspaces += "key backspace\n";
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> reports;
    bool last_swallowed;
  };
  const Case cases[] = {
      {"a redacted send ends it: the same secret typed later is held back again",
       claude + "type " + ssn + "\nkey enter\nchoose redact\nkey enter\nwait 5000\n" + claude +
           "type " + ssn + "\nkey enter\n",
       {"composer_settled " + ssn, "blocked_before_send " + ssn, "submitted my ssn is [REDACTED]",
        "composer_settled " + ssn, "blocked_before_send " + ssn},
       true},
      {"Escape keeps it: the app keeps its text, and the next Enter on it is the second press",
       claude + "type " + ssn + "\nkey enter\nkey escape\nholds " + ssn + "\nkey enter\n",
       {"composer_settled " + ssn, "blocked_before_send " + ssn, "overridden_by_sender " + ssn},
       false},
      {"every character deleted ends it",
       claude + "type x " + kCard + "\nkey enter\n" + backspaces + "type x " + kCard +
           "\nkey enter\n",
       {"composer_settled x " + kCard, "blocked_before_send x " + kCard, "composer_settled x " + kCard,
        "blocked_before_send x " + kCard},
       true},
      {"a clean send ends a held-back paste",
       claude + "paste " + kCard + "\ntype hello\nkey enter\npaste " + kCard + "\n",
       {"blocked_before_send " + kCard, "submitted hello", "blocked_before_send " + kCard},
       true},
      {"the unchanged text sent next still overrides",
       claude + "type " + ssn + "\nkey enter\nkey enter\n",
       {"composer_settled " + ssn, "blocked_before_send " + ssn, "overridden_by_sender " + ssn},
       false},
  };
  for (const auto& c : cases) {
    Told t = told(c.script, block_action(BlockAction::Both));
    EXPECT_EQ(t.reports, c.reports) << c.name;
    EXPECT_EQ(t.last_swallowed, c.last_swallowed) << c.name;
  }
}

// The keystroke buffer is a reconstruction: after edits it cannot follow, a send waits for a
// reading of the composer (`holds`: what that reading finds; without it there is none) and
// is judged on it; without one, on what the buffer knows, and never reported with a text the
// composer may not hold.
TEST(Replay, SendsTheBufferCannotVouchForAreJudgedOnWhatTheComposerHolds) {
  const std::string claude = "target claude.exe Always Claude\n";
  const std::string ssn = "my ssn is 123-45-6789";
  const std::string unconfirmed = "[text not confirmed]";
  const auto held = [](int line) { return "> swallowed enter (line " + std::to_string(line) + ")\n"; };
  const auto blocked = [](const std::string& text) {
    return "BLOCKED      Claude  [ssn]\n"
           "             press Enter again to send anyway\n"
           "> notice [Not sent] ssn detected in Claude / Redact it, or press Enter again to send anyway  "
           "(Redact | Send anyway)\n"
           "> report blocked_before_send to Claude: \"" + text + "\"\n";
  };
  const auto settled_ssn = [](const std::string& text) {
    return "detected     Claude  [ssn]\n"
           "> notice [Worth a second look] ssn detected in Claude / Remove it before sending\n"
           "> report composer_settled to Claude: \"" + text + "\"\n";
  };
  const auto backspaces = [](int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += "key backspace\n";
    return b;
  };
  const std::string x1000(1000, 'x');
  // The typed number held back once, as every row that starts with it shows it.
  const std::string first_hold = settled_ssn(ssn) + blocked(ssn) + held(3);

  const Case cases[] = {
      {"1: Home, then the front of the number typed: judged on the reading",
       {},
       claude + "type 6789\nkey home\ntype 123-45-\nholds 123-45-6789\nkey enter\n",
       held(6) + blocked("123-45-6789")},
      {"1: Left four times, then the dash",
       {},
       claude + "type 123-456789\nkey left\nkey left\nkey left\nkey left\ntype -\nholds 123-45-6789\nkey enter\n",
       held(9) + blocked("123-45-6789")},
      {"1: Shift+Left twice over \"xx\", then the digits",
       {},
       claude + "type 123-45-67xx\nkey shift+left\nkey shift+left\ntype 89\nholds 123-45-6789\nkey enter\n",
       held(7) + blocked("123-45-6789")},
      {"1: no reading: let go on what the buffer knows, never reported with its guess",
       {},
       claude + "type 6789\nkey home\ntype 123-45-\nkey enter\n",
       held(5) + submitted(unconfirmed, "Claude") + "> inject enter\n"},
      {"2: Escape keeps the hold; the next Enter is the second press",
       {},
       claude + "type " + ssn + "\nkey enter\nkey escape\nkey enter\n",
       first_hold + "> notice hidden\n" + held(5) +
           "SENT ANYWAY  Claude  [ssn]\n"
           "> notice [Worth a second look] Sent with ssn / This was recorded as an override\n"
           "> report overridden_by_sender to Claude: \"" + unconfirmed + "\"\n"
           "> inject enter\n"},
      {"3: the app's undo after Redact brings the number back: held without a reading",
       {},
       claude + "type " + ssn + "\nkey enter\nchoose redact\nkey ctrl+z\nkey enter\n",
       first_hold + "> inject replace \"my ssn is [REDACTED]\"\n" + held(6) + blocked(unconfirmed)},
      {"3: ... and with one, reported with what the composer holds",
       {},
       claude + "type " + ssn + "\nkey enter\nchoose redact\nkey ctrl+z\nholds " + ssn + "\nkey enter\n",
       first_hold + "> inject replace \"my ssn is [REDACTED]\"\n" + held(7) + blocked(ssn)},
      {"3: the same after auto-redaction",
       auto_redact(),
       claude + "type " + ssn + "\nwait 100\nkey ctrl+z\nkey enter\n",
       settled_ssn(ssn) + "> inject replace \"my ssn is [REDACTED]\"\n" + held(5) + blocked(unconfirmed)},
      {"4: a clean paste between typed parts completes the number",
       {},
       claude + "type my ssn is \npaste 123-45-\ntype 6789\nholds " + ssn + "\nkey enter\n",
       settled_ssn(unconfirmed) + held(6) + blocked(ssn)},
      {"4: two clean pastes, no reading",
       {},
       claude + "type my ssn is \npaste 123-45-\npaste 6789\nkey enter\n",
       settled_ssn(unconfirmed) + held(5) + blocked(unconfirmed)},
      {"5: a finding cut by the cap stays when the kept text is all deleted",
       {},
       claude + "type " + ssn + " \ntype " + x1000 + "\n" + backspaces(1000) + "key enter\n",
       settled_ssn(ssn) + "> notice hidden\n" + held(1004) + blocked(unconfirmed)},
      {"5: ... and is never reported with the tail that is left",
       {},
       claude + "type " + ssn + " \ntype " + x1000 + "\n" + backspaces(999) + "key enter\n",
       settled_ssn(ssn) + "> notice hidden\n" + held(1003) + blocked(unconfirmed)},
      {"5: a number the x's were typed onto shows in the reading",
       {},
       claude + "type " + ssn + "\ntype " + x1000 + "\n" + backspaces(1000) + "holds " + ssn + "\nkey enter\n",
       settled_ssn(ssn) + "> notice hidden\n" + held(1005) + blocked(ssn)},
      {"6: Shift+Enter is a new line, not the second press",
       {},
       claude + "type " + ssn + "\nkey enter\nkey shift+enter\ntype thanks\nkey enter\n",
       first_hold + "> notice hidden\n" + blocked(ssn + "\\nthanks") + held(6)},
      {"7: a right click may paste through the app's menu: the clipboard counts without a reading",
       {},
       claude + "clipboard " + ssn + "\nright-click\nkey enter\n",
       held(4) + blocked(unconfirmed)},
      {"7: ... the reading shows the paste",
       {},
       claude + "clipboard " + ssn + "\nright-click\nholds " + ssn + "\nkey enter\n",
       held(5) + blocked(ssn)},
      {"7: ... or an empty composer, and the send goes",
       {},
       claude + "clipboard " + ssn + "\nright-click\nholds\nkey enter\n",
       held(5) + "> inject enter\n"},
  };
  for (const auto& c : cases) {
    Output o = replay(c.script, c.options);
    // Only the lines of sends and pastes: the backspaces of row 5 say nothing else.
    std::string out;
    for (std::size_t pos = 0; pos < o.out.size();) {
      const std::size_t nl = o.out.find('\n', pos);
      const std::string line = o.out.substr(pos, nl - pos + 1);
      if (line.find("backspace (line") == std::string::npos) out += line;
      pos = nl + 1;
    }
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST(Replay, JsonRecordsComeInTheAgentsOrderWithEachInputLast) {
  auto events = parse_replay_script(std::string(kChatGpt) + "type 41\nkey enter\npaste " + kCard +
                                    "\nchoose send-anyway\n");
  ASSERT_TRUE(events.has_value());
  std::vector<std::string> lines;
  ASSERT_TRUE(run_replay(*events, {}, [&](const ReplayRecord& r) { lines.push_back(replay_json(r)); }));
  const std::vector<std::string> expected = {
      R"({"kind":"hide_notice"})",
      R"({"kind":"input","line":2,"swallowed":false})",
      R"({"kind":"hide_notice"})",
      R"({"kind":"input","line":2,"swallowed":false})",
      R"({"kind":"console","stream":"stdout","text":"SUBMITTED    ChatGPT"})",
      R"({"kind":"report","capture":"submitted","destination":"ChatGPT","text":"41","paste":false,"attachments":[]})",
      R"({"kind":"input","line":3,"swallowed":false})",
      R"({"kind":"console","stream":"stdout","text":"BLOCKED      ChatGPT  [credit_card]"})",
      R"({"kind":"console","stream":"stdout","text":"             press Enter again to send anyway"})",
      R"({"kind":"notice","variant":"NotSent","title":"credit card detected in ChatGPT","body":"Redact it, or press Enter again to send anyway"})",
      R"({"kind":"report","capture":"blocked_before_send","destination":"ChatGPT","text":"4111111111111111","paste":true,"attachments":[]})",
      R"({"kind":"input","line":4,"swallowed":true})",
      R"({"kind":"inject","action":"type","text":"4111111111111111"})",
  };
  ASSERT_GE(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  // Then one input record per injected character, none of them recorded or swallowed.
  ASSERT_EQ(lines.size(), expected.size() + kCard.size());
  for (std::size_t i = expected.size(); i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], R"({"kind":"input","line":5,"swallowed":false})");
  }
}

TEST(Replay, ScriptsThatCannotBeReplayedNameTheirLine) {
  struct Case {
    std::string script;
    std::string error;
  };
  const Case parse_cases[] = {
      {"# comment\n\ntpye hi\n", "line 3: unknown event \"tpye\""},
      {"target chatgpt.exe Sometimes ChatGPT\n", "line 1: target needs EXE WATCH LABEL, WATCH "
                                                  "one of Always, IfAITabActive, "
                                                  "IfAIProcessRunning, IfAIPaneFocused"},
      {"target chatgpt.exe Always\n", "line 1: target needs EXE WATCH LABEL, WATCH one of "
                                      "Always, IfAITabActive, IfAIProcessRunning, IfAIPaneFocused"},
      {"key hyper+q\n", "line 1: unknown key \"hyper+q\""},
      {"wait -5\n", "line 1: wait needs a number of milliseconds"},
      {"choose maybe\n", "line 1: choose needs send-anyway or redact"},
      {"no-target now\n", "line 1: no-target takes no argument"},
      {"type\n", "line 1: type needs a text"},
      {"type \xFF\n", "the script is not valid UTF-8"},
      // What the script says is echoed escaped: an escape sequence must not reach the terminal.
      {"\x1b]0;owned\x07 x\n", "line 1: unknown event \"\\x1b]0;owned\\x07\""},
      {"key \x1b[2J\n", "line 1: unknown key \"\\x1b[2J\""},
  };
  for (const auto& c : parse_cases) {
    auto got = parse_replay_script(c.script);
    ASSERT_FALSE(got.has_value()) << c.script;
    EXPECT_EQ(got.error(), c.error);
  }
  const Case run_cases[] = {
      {"target chatgpt.exe Always ChatGPT\nchoose redact\n",
       "line 2: no block notice is showing to choose \"Redact\" on"},
      {"target chatgpt.exe Always ChatGPT\ntype 4111111111111111\nchoose send-anyway\n",
       "line 3: no block notice is showing to choose \"Send anyway\" on"},
      {"no-target\nattach a.pdf\n",
       "line 2: attach needs a watched composer (terminals are never scanned for files)"},
  };
  for (const auto& c : run_cases) {
    auto events = parse_replay_script(c.script);
    ASSERT_TRUE(events.has_value());
    auto got = run_replay(*events, {}, [](const ReplayRecord&) {});
    ASSERT_FALSE(got.has_value()) << c.script;
    EXPECT_EQ(got.error(), c.error);
  }
  // A block for a prohibited tool alone has nothing to redact and may not be overridden:
  // the card offers neither, as the real card does.
  {
    const ReplayOptions grok = with_policy(kBlockGrok);
    auto events = parse_replay_script("target grok.exe Always Grok\ntype hi\nkey enter\nchoose redact\n");
    auto got = run_replay(*events, grok, [](const ReplayRecord&) {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "line 4: the block notice does not offer \"Redact\" (block action Both)");
  }
  ReplayOptions redact_only;
  redact_only.block_action = BlockAction::RedactOnly;
  auto events = parse_replay_script("target a.exe Always A\ntype 4111111111111111\nkey enter\n"
                                    "choose send-anyway\n");
  auto got = run_replay(*events, redact_only, [](const ReplayRecord&) {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(),
            "line 4: the block notice does not offer \"Send anyway\" (block action RedactOnly)");
}

// The command line: options, files, standard input and exit status.
TEST(ReplayCommand, OptionsFilesAndExitStatus) {
  const std::string dir = os::join_path(os::temp_dir(), "velmir-replay-test");
  ASSERT_TRUE(os::create_directories(dir));
  const std::string policy = os::join_path(dir, "policy.json");
  const std::string script = os::join_path(dir, "grok.txt");
  ASSERT_TRUE(os::write_file_atomic(policy, kBlockGrok));
  ASSERT_TRUE(os::write_file_atomic(script, "target grok.exe Always Grok\ntype hi there\nkey enter\n"));

  struct Case {
    check::Args args;
    std::map<std::string, std::string, std::less<>> env;
    int status;
    std::string out_starts;  // expected start of standard output
    std::string err;         // expected standard error ("*" for anything)
  };
  const std::string blocked = "BLOCKED      Grok  [unapproved_app]\n";
  const Case cases[] = {
      {{"replay", "--policy", policy, script}, {}, 0, blocked, ""},
      {{"replay", script}, {}, 0, "SUBMITTED    Grok\n", ""},
      {{"replay", "--json", "-"}, {}, 0, "{\"kind\":\"hide_notice\"}\n{\"kind\":\"input\",\"line\":2,", ""},
      {{"replay", "--help"}, {}, 0, "velmir-check replay \u2014", ""},
      {{"replay", "--policy", os::join_path(dir, "missing.json"), script}, {}, 2, "", "*"},
      {{"replay", os::join_path(dir, "missing.txt")}, {}, 2, "", "*"},
      {{"replay", "--block-action", "sometimes", script}, {}, 2, "", "*"},
      {{"replay"}, {}, 2, "", "*"},
      {{"replay", script, script}, {}, 2, "", "*"},
      {{"replay", "--bogus", script}, {}, 2, "", "*"},
  };
  for (const auto& c : cases) {
    os::CaptureConsole console;
    check::Io io{console, [] { return std::string("target a.exe Always A\ntype ok\nkey enter\n"); }};
    os::MapEnv env(c.env);
    EXPECT_EQ(check::run_replay_command({c.args.begin() + 1, c.args.end()}, io, env), c.status)
        << c.args.back();
    EXPECT_EQ(console.stdout_text.substr(0, c.out_starts.size()), c.out_starts) << c.args.back();
    if (c.err != "*") {
      EXPECT_EQ(console.stderr_text, c.err) << c.args.back();
    } else {
      EXPECT_NE(console.stderr_text, "") << c.args.back();
    }
  }

  // The switches come from the environment unless the options say otherwise.
  const std::string card = os::join_path(dir, "card.txt");
  ASSERT_TRUE(os::write_file_atomic(
      card, "target a.exe Always A\ntype 123-45-6789\nkey enter\nchoose send-anyway\n"));
  {
    os::CaptureConsole console;
    check::Io io{console, [] { return std::string(); }};
    os::MapEnv env;
    env.vars["VELMIR_BLOCK_ACTION"] = "Redact";
    EXPECT_EQ(check::run_replay_command({card}, io, env), 2);
    EXPECT_EQ(console.stderr_text,
              "velmir-check replay: line 4: the block notice does not offer \"Send anyway\" "
              "(block action RedactOnly)\n");
    // What happened before the impossible event is printed.
    EXPECT_NE(console.stdout_text.find("> swallowed enter (line 3)\n"), std::string::npos);
  }
  {
    os::CaptureConsole console;
    check::Io io{console, [] { return std::string(); }};
    os::MapEnv env;
    env.vars["VELMIR_BLOCK_ACTION"] = "redact";
    EXPECT_EQ(check::run_replay_command({"--block-action", "both", card}, io, env), 0);
    EXPECT_NE(console.stdout_text.find("> inject enter\n"), std::string::npos)
        << console.stdout_text;
  }
  const std::string ssn = os::join_path(dir, "ssn.txt");
  ASSERT_TRUE(os::write_file_atomic(ssn, "target a.exe Always A\ntype 123-45-6789\nkey enter\n"));
  for (bool on : {false, true}) {
    os::CaptureConsole console;
    check::Io io{console, [] { return std::string(); }};
    os::MapEnv env;
    if (on) env.vars["VELMIR_AUTO_REDACT"] = "YES";
    EXPECT_EQ(check::run_replay_command({ssn}, io, env), 0);
    EXPECT_NE(console.stdout_text.find(on ? "SUBMITTED    A\n" : "BLOCKED      A  [ssn]\n"),
              std::string::npos)
        << console.stdout_text;
  }
}

// The Overview's walk-through, recorded: a card typed into ChatGPT, Enter, Enter.
TEST(ReplayCommand, TheRoadOfOnePromptReadsAsRecorded) {
  const std::string dir = std::string(VELMIR_TEST_ROOT) + "/tests/data/replay/";
  auto expected = os::read_file(dir + "road_of_one_prompt.out");
  ASSERT_TRUE(expected.has_value()) << expected.error();
  os::CaptureConsole console;
  check::Io io{console, [] { return std::string(); }};
  EXPECT_EQ(check::run_replay_command({dir + "road_of_one_prompt.txt"}, io, os::MapEnv()), 0);
  EXPECT_EQ(console.stdout_text, *expected);
  EXPECT_EQ(console.stderr_text, "");
}

}  // namespace
}  // namespace velmir::check::replay

namespace velmir::check {
namespace {

// Standard input is read up to the same cap as a script file; past it nothing is replayed.
TEST(Replay, StandardInputPastTheCapIsRefused) {
  os::CaptureConsole console;
  Io io{console, [] { return std::string(kMaxInputFileBytes + 1, '#'); }};
  os::MapEnv env;
  EXPECT_EQ(run_replay_command({"-"}, io, env), 2);
  EXPECT_EQ(console.stderr_text, "velmir-check replay: read standard input: larger than 16777216 bytes\n");
}

}  // namespace
}  // namespace velmir::check
