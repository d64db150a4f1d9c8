#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "../support/scratch_dir.h"
#include "check/config_cmd.h"
#include "os/files.h"
#include "storage/defaults.h"
#include "storage/switches.h"

namespace velmir::check {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

TEST(CheckConfig, ReportsWhatIsInEffect) {
  testing::ScratchDir data;
  ASSERT_TRUE(os::write_file_atomic(
      data.file("config.json"),
      R"({"api_base":"http://file:3000/api","supabase_url":"http://127.0.0.1:9999","supabase_anon_key":"k"})"));
  const os::MapEnv env({{"VELMIR_DATA_DIR", data.path()},
                        {"VELMIR_API_BASE", "http://localhost:4000/api"},
                        {"VELMIR_BLOCK_ACTION", "Redact"},
                        {"VELMIR_AUTO_REDACT", "on"},
                        {"VELMIR_PRESENCE_INDICATOR", "off"}});
  nlohmann::json expected = {
      {"data_dir", data.path()}, {"config_file", data.file("config.json")}, {"config_file_state", "used"},
      {"missing_keys", nlohmann::json::array()}, {"api_base", "http://localhost:4000/api"},
      {"supabase_url", "http://127.0.0.1:9999"}, {"supabase_anon_key", "k"}, {"block_action", "RedactOnly"},
      {"auto_redact", true}, {"presence_indicator", false}, {"console_base_url", "http://localhost:4001"},
      {"problems", nlohmann::json::array()}};
  const std::string report = config_report(env);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back(), '\n');
  EXPECT_EQ(report.find('\n'), report.size() - 1);  // one compact line
  EXPECT_EQ(nlohmann::json::parse(report), expected);
  EXPECT_EQ(report.rfind("{\"data_dir\":", 0), 0u);  // keys in the documented order
  EXPECT_LT(report.find("\"block_action\""), report.find("\"console_base_url\""));

  const std::string defaults = config_report(os::MapEnv({{"VELMIR_DATA_DIR", data.file("none")}}));
  const auto j = nlohmann::json::parse(defaults);
  EXPECT_EQ(j["api_base"], storage::DEFAULT_API_BASE);
  EXPECT_EQ(j["block_action"], "Both");
  EXPECT_EQ(j["auto_redact"], false);
  EXPECT_EQ(j["presence_indicator"], true);  // no policy fetched: the default
  EXPECT_EQ(j["console_base_url"], storage::DEFAULT_CONSOLE_URL);
}

// A config.json the agent cannot use is named with what is wrong, the report still shows
// what applies instead, and the status tells a script; so does a plain http:// endpoint.
TEST(CheckConfig, ABadFileOrACleartextEndpointFailsWithTheReason) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no config.json
    Vars extra;
    std::string problem;              // "" when there is none
    std::vector<std::string> missing_keys;
    const char* state;
  };
  testing::ScratchDir data;
  const std::string path = data.file("config.json");
  const std::string ignored = " \u2014 the built-in endpoints apply and the stored session is not used";
  const std::string all_three = " (all three keys are needed; without them the file is ignored whole)";
  const Case cases[] = {
      {"no file", std::nullopt, {}, "", {}, "missing"},
      {"good file", R"({"api_base":"https://a.test/api","supabase_url":"https://s.test","supabase_anon_key":"k"})", {},
       "", {}, "used"},
      {"empty", "", {}, path + " cannot be used: it is empty" + ignored, {}, "ignored"},
      {"cut short", R"({"api_base":"https://a)", {}, path + " cannot be used: it is not JSON" + ignored, {}, "ignored"},
      {"not UTF-8", "{\"api_base\":\"\xff\"}", {}, path + " cannot be used: it is not UTF-8" + ignored, {}, "ignored"},
      {"an array", "[]", {}, path + " cannot be used: it is not a JSON object" + ignored, {}, "ignored"},
      {"one key", R"({"api_base":"https://a.test/api"})", {},
       path + " cannot be used: \"supabase_url\" and \"supabase_anon_key\" are missing or not texts" + all_three + ignored,
       {"supabase_url", "supabase_anon_key"}, "ignored"},
      {"two keys", R"({"api_base":"https://a.test/api","supabase_url":"https://s.test"})", {},
       path + " cannot be used: \"supabase_anon_key\" is missing or not a text" + all_three + ignored,
       {"supabase_anon_key"}, "ignored"},
      {"plain http to another computer", std::nullopt,
       {{"VELMIR_API_BASE", "http://10.1.2.3/api"}, {"VELMIR_CONSOLE_URL", "https://console.test"}},
       "VELMIR_API_BASE is http://10.1.2.3/api: plain http:// is allowed only for this computer (localhost, "
       "127.0.0.1, ::1); use https://", {}, "missing"},
      {"plain http to this computer", std::nullopt, {{"VELMIR_API_BASE", "http://127.0.0.1:8787/api"}}, "", {},
       "missing"},
  };
  for (const auto& c : cases) {
    (void)os::remove_file(path);
    if (c.file) {
      ASSERT_TRUE(os::write_file_atomic(path, *c.file));
    }
    Vars vars = c.extra;
    vars["VELMIR_DATA_DIR"] = data.path();
    os::CaptureConsole console;
    Io io{console, [] { return std::string(); }};
    const int status = run_config_command({}, io, os::MapEnv(vars));
    const auto j = nlohmann::json::parse(console.stdout_text);
    EXPECT_EQ(j["config_file"], path) << c.name;
    EXPECT_EQ(j["config_file_state"], c.state) << c.name;
    EXPECT_EQ(j["missing_keys"], c.missing_keys) << c.name;
    if (c.problem.empty()) {
      EXPECT_EQ(status, 0) << c.name;
      EXPECT_EQ(console.stderr_text, "") << c.name;
      EXPECT_TRUE(j["problems"].empty()) << c.name;
    } else {
      EXPECT_EQ(status, 1) << c.name;
      EXPECT_EQ(console.stderr_text, "velmir-check config: " + c.problem + "\n") << c.name;
      EXPECT_EQ(j["problems"], std::vector<std::string>{c.problem}) << c.name;
      // What applies instead is still shown.
      EXPECT_FALSE(j["api_base"].get<std::string>().empty()) << c.name;
    }
  }
}

TEST(CheckConfig, Usage) {
  os::CaptureConsole console;
  Io io{console, [] { return std::string(); }};
  EXPECT_EQ(run_check({"config", "extra"}, io), 2);
  EXPECT_EQ(run_check({"config", "--help"}, io), 0);
  EXPECT_NE(console.stdout_text.find("velmir-check config"), std::string::npos);
}

}  // namespace
}  // namespace velmir::check
