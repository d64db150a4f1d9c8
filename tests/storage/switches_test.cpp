#include <gtest/gtest.h>

#include "../support/scratch_dir.h"
#include "storage/defaults.h"
#include "storage/switches.h"

namespace velmir::storage {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

os::MapEnv with(const char* name, std::optional<std::string> value) {
  os::MapEnv env;
  if (value) env.vars[name] = *value;
  return env;
}

TEST(Switches, BlockAction) {
  struct Case {
    std::optional<std::string> value;
    BlockAction expected;
  };
  const Case cases[] = {
      {std::nullopt, BlockAction::Both},
      {"override", BlockAction::OverrideOnly},
      {"Override", BlockAction::OverrideOnly},
      {"OVERRIDE", BlockAction::OverrideOnly},
      {"ReDaCt", BlockAction::RedactOnly},
      {" override", BlockAction::Both},  // not trimmed
      {"overrides", BlockAction::Both},
      {"OVERR\xC4\xB0" "DE", BlockAction::Both},  // only ASCII letters fold
      {"redact\xff", BlockAction::Both},           // not valid Unicode: not set
      {"both", BlockAction::Both},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block_action(with("VELMIR_BLOCK_ACTION", c.value)), c.expected) << c.value.value_or("(unset)");
  }
  EXPECT_EQ(block_action_name(BlockAction::OverrideOnly), "OverrideOnly");
  EXPECT_EQ(block_action_name(BlockAction::RedactOnly), "RedactOnly");
  EXPECT_EQ(block_action_name(BlockAction::Both), "Both");
}

TEST(Switches, YesNoWords) {
  struct Case {
    std::optional<std::string> value;
    bool auto_redact;
    std::optional<bool> presence;  // nothing: follows the tenant policy
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {"1", true, true},
      {"on", true, true},
      {"YES", true, true},
      {"True", true, true},
      {"0", false, false},
      {"Off", false, false},
      {"no", false, false},
      {"FALSE", false, false},
      {"y", false, std::nullopt},
      {"true ", false, std::nullopt},
      {"", false, std::nullopt},
      {"enabled", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string label = c.value.value_or("(unset)");
    EXPECT_EQ(auto_redact_switch(with("VELMIR_AUTO_REDACT", c.value)), c.auto_redact) << label;
    for (bool policy : {true, false}) {
      EXPECT_EQ(presence_indicator_enabled(with("VELMIR_PRESENCE_INDICATOR", c.value), policy),
                c.presence.value_or(policy))
          << label << " policy " << policy;
    }
  }
}

// The console goes with the API base in effect (environment, then config.json): the hosted
// one for the hosted API, the next port on this computer (a development setup), the API's
// own origin for an organisation's server, whatever its port.
TEST(Switches, ConsoleBaseUrl) {
  const std::string hosted(DEFAULT_CONSOLE_URL);
  testing::ScratchDir empty;  // no config.json
  struct Case {
    Vars vars;
    std::string expected;
  };
  const Case cases[] = {
      {{}, hosted},
      {{{"VELMIR_CONSOLE_URL", " http://console.test/ "}}, "http://console.test/"},
      {{{"VELMIR_CONSOLE_URL", " \t"}, {"VELMIR_API_BASE", "http://127.0.0.1:8080/api/next"}}, "http://127.0.0.1:8081"},
      {{{"VELMIR_CONSOLE_URL", "http://c\xff"}, {"VELMIR_API_BASE", "http://localhost:3000/api"}},
       "http://localhost:3001"},
      {{{"VELMIR_API_BASE", "http://localhost:3000"}}, "http://localhost:3001"},
      {{{"VELMIR_API_BASE", "http://localhost:3000/v1/api"}}, "http://localhost:3001"},
      {{{"VELMIR_API_BASE", "http://localhost:+0080/api"}}, "http://localhost:81"},
      {{{"VELMIR_API_BASE", "http://[::1]:3000/api"}}, "http://[::1]:3001"},
      {{{"VELMIR_API_BASE", "http://localhost:65535/api"}}, "http://localhost:65535"},  // no port after it
      {{{"VELMIR_API_BASE", "http://localhost/api"}}, "http://localhost"},
      {{{"VELMIR_API_BASE", std::string(DEFAULT_API_BASE)}}, hosted},
      {{{"VELMIR_API_BASE", "https://velmir.corp.test/api"}}, "https://velmir.corp.test"},
      {{{"VELMIR_API_BASE", "https://velmir.corp.test:8443/api"}}, "https://velmir.corp.test:8443"},
      {{{"VELMIR_API_BASE", "https://[2001:db8::1]/api"}}, "https://[2001:db8::1]"},
      {{{"VELMIR_API_BASE", "not a url"}}, hosted},
      {{{"VELMIR_API_BASE", "https://user@host/api"}}, hosted},
  };
  for (const auto& c : cases) {
    auto vars = c.vars;
    vars["VELMIR_DATA_DIR"] = empty.path();
    EXPECT_EQ(console_base_url(os::MapEnv(vars)), c.expected)
        << (c.vars.count("VELMIR_API_BASE") ? c.vars.at("VELMIR_API_BASE") : "");
  }

  // An API base that config.json names moves the console as well.
  testing::ScratchDir dir;
  ASSERT_TRUE(os::write_file_atomic(
      dir.file("config.json"),
      R"({"api_base":"https://velmir.corp.test/api","supabase_url":"u","supabase_anon_key":"k"})"));
  EXPECT_EQ(console_base_url(os::MapEnv({{"VELMIR_DATA_DIR", dir.path()}})), "https://velmir.corp.test");
  EXPECT_EQ(console_base_url(os::MapEnv({{"VELMIR_DATA_DIR", dir.path()}, {"VELMIR_API_BASE", "http://localhost:3000"}})),
            "http://localhost:3001");
}

}  // namespace
}  // namespace velmir::storage
