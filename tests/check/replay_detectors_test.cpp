// The organisation's own detectors through the replayed agent: a code name held back,
// redacted, overridden and reported like the built-in categories; a "log" detector only
// reported; and velmir-check's --policy for detect and replay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "check/check.h"
#include "check/commands.h"
#include "check/replay/engine.h"
#include "check/replay/render.h"
#include "check/replay/script.h"
#include "judgement/detectors.h"
#include "os/console.h"
#include "os/env.h"
#include "os/files.h"

namespace velmir::check::replay {
namespace {

const char* kPolicy = R"({"tenantBundle":{"content":{"detectors":[
    {"category":"project_codename","action":"block","keywords":["Nightjar"]},
    {"category":"customer_id","action":"log","pattern":"CUST-[0-9]{8}"},
    {"category":"Bad","action":"block","keywords":["x"]}]}}})";

std::string replay_out(const std::string& script) {
  ReplayOptions options;
  options.detectors = judgement::compile_envelope_detectors(nlohmann::json::parse(kPolicy));
  auto events = parse_replay_script(script);
  EXPECT_TRUE(events.has_value());
  std::string out;
  if (!events) return out;
  auto done = run_replay(*events, options, [&](const ReplayRecord& r) {
    if (auto line = replay_readable(r)) out += *line + "\n";
  });
  EXPECT_TRUE(done.has_value());
  return out;
}

const std::string kTarget = "target chatgpt.exe Always ChatGPT\n";

TEST(ReplayTenantDetectors, CodeNameHeldBackRedactedOverriddenAndReported) {
  const std::string settled =
      "detected     ChatGPT  [project_codename]\n"
      "> notice [Worth a second look] project codename detected in ChatGPT / Remove it before sending\n"
      "> report composer_settled to ChatGPT: \"ship NIGHTJAR\"\n"
      "> notice hidden\n";  // typing on hides it
  const std::string blocked =
      "BLOCKED      ChatGPT  [project_codename]\n"
      "             press Enter again to send anyway\n"
      "> notice [Not sent] project codename detected in ChatGPT / Redact it, or press Enter again to send anyway"
      "  (Redact | Send anyway)\n"
      "> report blocked_before_send to ChatGPT: \"ship NIGHTJAR today\"\n"
      "> swallowed enter (line 3)\n";
  // Held back, then sent anyway with the second press.
  EXPECT_EQ(replay_out(kTarget + "type ship NIGHTJAR today\nkey enter\nkey enter\n"),
            settled + blocked +
                "SENT ANYWAY  ChatGPT  [project_codename]\n"
                "> notice [Worth a second look] Sent with project codename / This was recorded as an override\n"
                "> report overridden_by_sender to ChatGPT: \"ship NIGHTJAR today\"\n");
  // Held back, then redacted: the composer gets the name replaced, and that is what is sent.
  const std::string redacted = replay_out(kTarget + "type ship NIGHTJAR today\nkey enter\nchoose redact\nkey enter\n");
  EXPECT_EQ(redacted.substr(0, settled.size() + blocked.size()), settled + blocked);
  EXPECT_NE(redacted.find("> inject replace \"ship [REDACTED] today\""), std::string::npos) << redacted;
  EXPECT_NE(redacted.find("> report submitted to ChatGPT: \"ship [REDACTED] today\""), std::string::npos) << redacted;
  EXPECT_EQ(redacted.find("SENT ANYWAY"), std::string::npos) << redacted;
  // A "log" detector never holds a send back: it is sent, and the report carries the text.
  EXPECT_EQ(replay_out(kTarget + "type order CUST-12345678\nkey enter\n"),
            "SUBMITTED    ChatGPT\n> report submitted to ChatGPT: \"order CUST-12345678\"\n");
}

TEST(ReplayTenantDetectors, CheckCommandsTakeThePolicy) {
  const std::string dir = os::join_path(os::temp_dir(), "velmir-detectors-check");
  ASSERT_TRUE(os::create_directories(dir));
  const std::string policy = os::join_path(dir, "policy.json");
  ASSERT_TRUE(os::write_file_atomic(policy, kPolicy));
  const std::string script = os::join_path(dir, "script.txt");
  ASSERT_TRUE(os::write_file_atomic(script, kTarget + "type Nightjar\nkey enter\n"));

  struct Case {
    std::vector<std::string> args;
    std::string in;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"detect", "--policy", policy},
       "ship Nightjar, CUST-12345678 and 123-45-6789",
       0,
       R"({"findings":[{"category":"ssn","start":33,"end":44,"action":"block"},)"
       R"({"category":"project_codename","start":5,"end":13,"action":"block"},)"
       R"({"category":"customer_id","start":15,"end":28,"action":"log"}],)"
       R"("categories":["project_codename","ssn"],"reported":["customer_id","project_codename","ssn"],)"
       R"("redacted":"ship [REDACTED], CUST-12345678 and [REDACTED]",)"
       R"("detectors":{"installed":[{"category":"project_codename","action":"block","kind":"keywords"},)"
       R"({"category":"customer_id","action":"log","kind":"pattern"}],)"
       R"("refused":[{"index":2,"category":"Bad","reason":"\"category\" must be 1 to 40 lowercase letters, digits and _"}]}})"
       "\n",
       "warning: velmir-check detect: " + policy +
           ": detectors[2] \"Bad\": \"category\" must be 1 to 40 lowercase letters, digits and _\n"},
      // Without a policy the output is what it always was.
      {{"detect"}, "ship Nightjar", 0, R"({"findings":[],"categories":[],"redacted":"ship Nightjar"})" "\n", ""},
      {{"detect", "--policy"}, "", 2, "", "*"},
      {{"replay", "--policy", policy, script},
       "",
       0,
       "detected     ChatGPT  [project_codename]\n"
       "> notice [Worth a second look] project codename detected in ChatGPT / Remove it before sending\n"
       "> report composer_settled to ChatGPT: \"Nightjar\"\n"
       "BLOCKED      ChatGPT  [project_codename]\n"
       "             press Enter again to send anyway\n"
       "> notice [Not sent] project codename detected in ChatGPT / Redact it, or press Enter again to send anyway"
       "  (Redact | Send anyway)\n"
       "> report blocked_before_send to ChatGPT: \"Nightjar\"\n"
       "> swallowed enter (line 3)\n",
       "*"},
  };
  for (const auto& c : cases) {
    os::CaptureConsole console;
    const std::string input = c.in;
    check::Io io{console, [&] { return input; }};
    EXPECT_EQ(check::run_check(c.args, io), c.status) << c.args.size();
    EXPECT_EQ(console.stdout_text, c.out) << c.args.size();
    if (c.err != "*") {
      EXPECT_EQ(console.stderr_text, c.err) << c.args.size();
    } else if (c.status != 0) {
      EXPECT_NE(console.stderr_text, "") << c.args.size();
    }
  }
}

}  // namespace
}  // namespace velmir::check::replay
