#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/scratch_dir.h"
#include "check/config_cmd.h"
#include "storage/defaults.h"
#include "storage/switches.h"

namespace velmir::check {
namespace {

TEST(CheckConfig, ReportsWhatIsInEffect) {
  testing::ScratchDir data;
  ASSERT_TRUE(os::write_file_atomic(
      data.file("config.json"),
      R"({"api_base":"http://file:3000/api","supabase_url":"http://auth","supabase_anon_key":"k"})"));
  const os::MapEnv env({{"VELMIR_DATA_DIR", data.path()},
                        {"VELMIR_API_BASE", "http://localhost:4000/api"},
                        {"VELMIR_BLOCK_ACTION", "Redact"},
                        {"VELMIR_AUTO_REDACT", "on"},
                        {"VELMIR_PRESENCE_INDICATOR", "off"}});
  nlohmann::json expected = {
      {"data_dir", data.path()}, {"api_base", "http://localhost:4000/api"}, {"supabase_url", "http://auth"},
      {"supabase_anon_key", "k"}, {"block_action", "RedactOnly"}, {"auto_redact", true},
      {"presence_indicator", false}, {"console_base_url", "http://localhost:4001"}};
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

TEST(CheckConfig, Usage) {
  os::CaptureConsole console;
  Io io{console, [] { return std::string(); }};
  EXPECT_EQ(run_check({"config", "extra"}, io), 2);
  EXPECT_EQ(run_check({"config", "--help"}, io), 0);
  EXPECT_NE(console.stdout_text.find("velmir-check config"), std::string::npos);
}

}  // namespace
}  // namespace velmir::check
