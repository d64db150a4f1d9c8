#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/scratch_dir.h"
#include "fake_backend.h"
#include "judgement/policy.h"
#include "os/console.h"
#include "os/files.h"
#include "reporting/heartbeat.h"
#include "reporting/policy_fetch.h"
#include "storage/switches.h"

namespace velmir::reporting {
namespace {

using Answer = std::expected<os::HttpResponse, os::HttpError>;

TEST(InstallationId, ReadsAcceptsOrReplacesTheFile) {
  const InstallationSeed seed{"DESK-7", "CORP\\ana", 1'700'000'000'123'456'789ULL, 4242};
  const std::string made = new_installation_id(seed);
  ASSERT_TRUE(is_installation_id(made));
  EXPECT_EQ(made[14], '4');  // version 4
  EXPECT_NE(std::string("89ab").find(made[19]), std::string::npos);  // RFC 4122 variant
  EXPECT_EQ(made.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(new_installation_id(seed), made);
  EXPECT_NE(new_installation_id({std::nullopt, "CORP\\ana", seed.unix_nanos, 4242}), made);
  EXPECT_NE(new_installation_id({"DESK-7", "CORP\\ana", seed.unix_nanos + 1, 4242}), made);

  const std::string upper = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
  struct Case {
    std::optional<std::string> file;  // nothing: no file
    std::optional<std::string> kept;  // the value returned as read, or nothing: a new one
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {upper, upper},
      {upper + "\r\n", upper},
      {"  " + upper + "\n", upper},
      {"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3G", std::nullopt},  // G is not hex
      {"0A1B2C3D4-E5F-4A6B-8C7D-8E9F0A1B2C3D", std::nullopt},  // hyphen out of place
      {upper + "0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    const std::string data_dir = dir.file("Velmir");  // not there yet
    const std::string file = os::join_path(data_dir, "installation_id");
    if (c.file) {
      ASSERT_TRUE(os::create_directories(data_dir));
      ASSERT_TRUE(os::write_file_atomic(file, *c.file));
    }
    const auto id = installation_id_value(data_dir, seed);
    EXPECT_EQ(id, c.kept.value_or(made)) << c.file.value_or("(none)");
    if (!c.kept) {
      EXPECT_EQ(os::read_file(file), made);  // stored, without a line break
    }
    EXPECT_EQ(installation_id_value(data_dir, InstallationSeed{}), id);  // stable afterwards
  }
}

TEST(Heartbeat, BodyAndWhenItCountsAsSent) {
  EXPECT_EQ(heartbeat_json("abc", std::string("DESK-7")),
            "{\n  \"browser\": \"Velmir Agent (Windows)\",\n  \"device_name\": \"DESK-7\",\n"
            "  \"extension_version\": \"0.2.0\",\n  \"installation_id\": \"abc\",\n"
            "  \"is_enabled\": true,\n  \"os\": \"Windows\"\n}");
  EXPECT_NE(heartbeat_json("abc", std::nullopt).find("\"device_name\": null,"), std::string::npos);
  const auto computer = [](std::optional<std::string> value) {
    os::MapEnv env;
    if (value) env.vars["COMPUTERNAME"] = *value;
    return device_name(env);
  };
  EXPECT_EQ(computer(""), std::nullopt);
  EXPECT_EQ(computer("\xff"), std::nullopt);  // not valid Unicode
  EXPECT_EQ(computer(std::nullopt), std::nullopt);
  EXPECT_EQ(computer("PC"), "PC");

  testing::FakeBackend f;
  int ids_made = 0;
  const auto id = [&ids_made] {
    ++ids_made;
    return std::string("the-id");
  };
  f.token_error = "not signed in";
  EXPECT_FALSE(send_heartbeat(f.backend, id, "PC"));
  EXPECT_TRUE(f.http.requests.empty());
  EXPECT_EQ(ids_made, 0);  // no session, no identifier

  f.token_error.clear();
  f.http.handler = [](const os::HttpRequest&) -> Answer { return std::unexpected(os::status_error(500)); };
  EXPECT_FALSE(send_heartbeat(f.backend, id, "PC"));
  f.http.handler = nullptr;
  EXPECT_TRUE(send_heartbeat(f.backend, id, "PC"));
  ASSERT_EQ(f.http.requests.size(), 2u);
  EXPECT_EQ(f.http.requests[1].url, "http://127.0.0.1:9/api/coverage/heartbeat");
  EXPECT_EQ(f.http.requests[1].method, "POST");
  EXPECT_EQ(nlohmann::json::parse(f.http.requests[1].body)["installation_id"], "the-id");
}

class PolicyFetchTest : public ::testing::Test {
 protected:
  // One fetch answered with `body`; what it returned.
  bool fetch(const std::string& body) {
    f.http.handler = [body](const os::HttpRequest&) -> Answer { return os::HttpResponse{200, body}; };
    return fetch_policy_distribution(f.backend, store, console, &installed);
  }

  testing::FakeBackend f;
  judgement::PolicyStore store;
  os::CaptureConsole console;
  bool installed = false;
};

TEST_F(PolicyFetchTest, PresenceSettingPrintsOnlyWhenItChanges) {
  const std::string hidden = R"({"presenceIndicatorEnabled": false})";
  struct Step {
    std::string body;
    bool result;
    bool installed;
    std::string printed;
  };
  const Step steps[] = {
      {"{}", true, true, ""},
      {hidden, false, true, "             \u00b7 monitoring indicator: hidden for this organization\n"},
      {hidden, false, true, ""},  // the same answer later: nothing
      {"not json", false, false, ""},  // failures keep the last setting
      {R"({"presenceIndicatorEnabled": "false"})", true, true,
       "             \u00b7 monitoring indicator: shown for this organization\n"},
  };
  for (const auto& s : steps) {
    console.stdout_text.clear();
    EXPECT_EQ(fetch(s.body), s.result) << s.body;
    EXPECT_EQ(installed, s.installed) << s.body;
    EXPECT_EQ(console.stdout_text, s.printed) << s.body;
    EXPECT_EQ(store.presence_indicator(), s.result);
  }
  const auto& get = f.http.requests.back();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "http://127.0.0.1:9/api/policy/distribution/effective");
  EXPECT_TRUE(get.body.empty());
}

TEST_F(PolicyFetchTest, InstallsTheTenantPolicyAndKeepsItThroughFailures) {
  const std::string envelope = R"({"tenantBundle": {"content": {
      "prohibited_assistants": ["chatgpt"],
      "rules": [{"type": "unapproved_app", "severity": "block"}]}}})";
  ASSERT_EQ(store.verdict("ChatGPT").kind, judgement::VerdictKind::Allow);
  fetch(envelope);
  EXPECT_TRUE(installed);
  EXPECT_EQ(store.verdict("ChatGPT").kind, judgement::VerdictKind::Block);

  // Down, refused, signed out: the installed policy stays, nothing is printed.
  f.http.handler = [](const os::HttpRequest&) -> Answer { return std::unexpected(os::status_error(503)); };
  EXPECT_TRUE(fetch_policy_distribution(f.backend, store, console, &installed));
  EXPECT_FALSE(installed);
  f.token_error = "not signed in";
  const auto before = f.http.requests.size();
  EXPECT_TRUE(fetch_policy_distribution(f.backend, store, console, &installed));
  EXPECT_EQ(f.http.requests.size(), before);
  EXPECT_EQ(store.verdict("ChatGPT").kind, judgement::VerdictKind::Block);
  EXPECT_EQ(console.stdout_text, "");
}

}  // namespace
}  // namespace velmir::reporting
