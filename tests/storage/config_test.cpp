#include <gtest/gtest.h>

#include "../support/scratch_dir.h"
#include "os/files.h"
#include "storage/config.h"
#include "storage/defaults.h"

namespace velmir::storage {
namespace {

using testing::ScratchDir;
using Vars = std::map<std::string, std::string, std::less<>>;

const std::string kFull = R"({"api_base":"http://file/api","supabase_url":"http://auth.file","supabase_anon_key":"filekey"})";

TEST(DataDir, Sources) {
  const std::string sep(1, os::kPathSeparator);
  struct Case {
    Vars vars;
    std::string expected;
  };
  const Case cases[] = {
      {{{"VELMIR_DATA_DIR", " D:\\x "}, {"LOCALAPPDATA", "L"}}, " D:\\x "},  // exactly as set
      {{{"VELMIR_DATA_DIR", ""}, {"LOCALAPPDATA", "L"}}, "L" + sep + "Velmir"},
      {{{"VELMIR_DATA_DIR", "bad\xff"}, {"LOCALAPPDATA", "L"}}, "L" + sep + "Velmir"},
      {{{"LOCALAPPDATA", "L" + sep}}, "L" + sep + "Velmir"},
      {{{"LOCALAPPDATA", "bad\xff"}}, "T" + sep + "Velmir"},
      {{{"LOCALAPPDATA", ""}}, "T" + sep + "Velmir"},  // empty is missing, not a relative folder
      {{}, "T" + sep + "Velmir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_dir(os::MapEnv(c.vars, "T")), c.expected);
  }
  // Without the variable the shell's folder, as the installer uses: never the temporary
  // folder that disk clean-up empties, while the shell can name one.
  os::MapEnv known({{"LOCALAPPDATA", ""}}, "T");
  known.known_local = "K";
  EXPECT_EQ(data_dir(known), "K" + sep + "Velmir");
  known.vars["LOCALAPPDATA"] = "L";
  EXPECT_EQ(data_dir(known), "L" + sep + "Velmir");
}

TEST(LoadConfig, EnvironmentOverFileOverDefaults) {
  const Config defaults{std::string(DEFAULT_API_BASE), std::string(DEFAULT_SUPABASE_URL),
                        std::string(DEFAULT_SUPABASE_ANON_KEY)};
  const Config from_file{"http://file/api", "http://auth.file", "filekey"};
  struct Case {
    const char* name;
    std::optional<std::string> file;  // config.json's bytes; nothing: no file
    Vars vars;
    Config expected;
  };
  const Case cases[] = {
      {"nothing at all", std::nullopt, {}, defaults},
      {"file only", kFull, {}, from_file},
      {"extra keys ignored", R"({"x":1,"api_base":"http://file/api","supabase_url":"http://auth.file","supabase_anon_key":"filekey"})",
       {}, from_file},
      {"key missing: whole file ignored", R"({"api_base":"http://file/api","supabase_url":"http://auth.file"})", {},
       defaults},
      {"non-string value", R"({"api_base":"http://file/api","supabase_url":"http://auth.file","supabase_anon_key":5})",
       {}, defaults},
      {"invalid JSON", R"({"api_base":"http://file/api",)", {}, defaults},
      {"not UTF-8", "{\"api_base\":\"\xff\",\"supabase_url\":\"u\",\"supabase_anon_key\":\"k\"}", {}, defaults},
      {"blank file value", R"({"api_base":"  ","supabase_url":"http://auth.file","supabase_anon_key":"filekey"})", {},
       {std::string(DEFAULT_API_BASE), "http://auth.file", "filekey"}},
      {"Unicode blank file value",
       "{\"api_base\":\"\xE3\x80\x80\",\"supabase_url\":\"http://auth.file\",\"supabase_anon_key\":\"filekey\"}", {},
       {std::string(DEFAULT_API_BASE), "http://auth.file", "filekey"}},
      {"environment wins, untrimmed", kFull,
       {{"VELMIR_API_BASE", "http://env/api "}, {"VELMIR_SUPABASE_URL", "http://auth.env"},
        {"VELMIR_SUPABASE_ANON_KEY", "envkey"}},
       {"http://env/api ", "http://auth.env", "envkey"}},
      {"empty variable falls to the file", kFull, {{"VELMIR_API_BASE", ""}}, from_file},
      {"invalid variable falls to the file", kFull, {{"VELMIR_SUPABASE_URL", "x\xff"}}, from_file},
      {"blank variable selects the default, not the file", kFull, {{"VELMIR_SUPABASE_ANON_KEY", " \t"}},
       {"http://file/api", "http://auth.file", std::string(DEFAULT_SUPABASE_ANON_KEY)}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    Vars vars = c.vars;
    vars["VELMIR_DATA_DIR"] = dir.path();
    if (c.file) {
      ASSERT_TRUE(os::write_file_atomic(dir.file("config.json"), *c.file));
    }
    EXPECT_EQ(load_config(os::MapEnv(vars)), c.expected) << c.name;
  }
}

TEST(SaveConfig, WritesTheExactFormatAndReadsBack) {
  ScratchDir dir;
  const std::string data = os::join_path(os::join_path(dir.path(), "not"), "yet");
  const os::MapEnv env({{"VELMIR_DATA_DIR", data}});
  const Config c{"http://h:1/api", "https://a\"b.example", "k\\\xC3\xA9"};
  ASSERT_TRUE(save_config(c, env));  // creates the missing folders
  EXPECT_EQ(os::read_file(os::join_path(data, "config.json")).value(),
            "{\n  \"api_base\": \"http://h:1/api\",\n  \"supabase_url\": \"https://a\\\"b.example\",\n"
            "  \"supabase_anon_key\": \"k\\\\\xC3\xA9\"\n}");
  EXPECT_EQ(load_config(env), c);
}

TEST(SaveConfig, FailuresNameWhatFailed) {
  ScratchDir dir;
  // The data directory is a file.
  ASSERT_TRUE(os::write_file_atomic(dir.file("file"), "x"));
  const auto r1 = save_config({"a", "b", "c"}, os::MapEnv({{"VELMIR_DATA_DIR", dir.file("file")}}));
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().rfind("create " + dir.file("file") + ": ", 0), 0u) << r1.error();

  // config.json is a directory: saving fails, loading falls back to the defaults.
  ASSERT_TRUE(os::create_directories(dir.file("config.json")));
  const os::MapEnv env({{"VELMIR_DATA_DIR", dir.path()}});
  const auto r2 = save_config({"a", "b", "c"}, env);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().rfind("write " + dir.file("config.json") + ": ", 0), 0u) << r2.error();
  EXPECT_EQ(load_config(env).api_base, DEFAULT_API_BASE);
}

// A config.json that is there but cannot be used is named, with the reason; a missing one
// is not a problem.
TEST(ConfigFileProblem, NamesAFileThatIsThereButUnusable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* reason;  // nullptr: no problem
  };
  const Case cases[] = {
      {"no file", std::nullopt, nullptr},
      {"good file", kFull, nullptr},
      {"empty", "", "it is empty"},
      {"truncated", kFull.substr(0, 30), "it is not JSON"},
      {"garbage", "\x01\x02garbage", "it is not JSON"},
      {"not UTF-8", "{\"api_base\":\"\xff\",\"supabase_url\":\"u\",\"supabase_anon_key\":\"k\"}", "it is not UTF-8"},
      {"an array", "[1]", "it is not a JSON object"},
      {"key missing", R"({"api_base":"http://file/api","supabase_url":"http://auth.file"})",
       "\"supabase_anon_key\" is missing or not a text (all three keys are needed; without them the file is "
       "ignored whole)"},
      {"two keys missing", R"({"api_base":"https://file/api"})",
       "\"supabase_url\" and \"supabase_anon_key\" are missing or not texts (all three keys are needed; without "
       "them the file is ignored whole)"},
      {"none of them", R"({"api":"https://file/api","supabase_url":7})",
       "\"api_base\", \"supabase_url\" and \"supabase_anon_key\" are missing or not texts (all three keys are "
       "needed; without them the file is ignored whole)"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.file) {
      ASSERT_TRUE(os::write_file_atomic(dir.file("config.json"), *c.file));
    }
    const auto problem = config_file_problem(os::MapEnv({{"VELMIR_DATA_DIR", dir.path()}}));
    if (!c.reason) {
      EXPECT_FALSE(problem) << c.name << ": " << *problem;
      continue;
    }
    ASSERT_TRUE(problem) << c.name;
    EXPECT_EQ(*problem, dir.file("config.json") + " cannot be used: " + c.reason) << c.name;
  }
  ScratchDir dir;  // a folder where the file should be: the system's reason
  ASSERT_TRUE(os::create_directories(dir.file("config.json")));
  const auto problem = config_file_problem(os::MapEnv({{"VELMIR_DATA_DIR", dir.path()}}));
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->starts_with(dir.file("config.json") + " cannot be used: ")) << *problem;
}

// Addresses reach terminals and support tickets: what stands before "@" in the host part
// (often a password) never does, and no control character is obeyed.
TEST(ConfigFileState, NamesTheMissingKeys) {
  ScratchDir dir;
  const os::MapEnv env({{"VELMIR_DATA_DIR", dir.path()}});
  EXPECT_FALSE(config_file_state(env).present);
  ASSERT_TRUE(os::write_file_atomic(dir.file("config.json"), R"({"api_base":"https://file/api","supabase_url":1})"));
  const auto state = config_file_state(env);
  EXPECT_TRUE(state.present);
  EXPECT_TRUE(state.problem);
  EXPECT_EQ(state.missing_keys, (std::vector<std::string>{"supabase_url", "supabase_anon_key"}));
  ASSERT_TRUE(os::write_file_atomic(dir.file("config.json"), kFull));
  EXPECT_FALSE(config_file_state(env).problem);
  EXPECT_TRUE(config_file_state(env).missing_keys.empty());
}

// Plain http:// to another computer would carry passwords, tokens and prompts in clear;
// each such endpoint is named with the setting it came from. Loopback stays allowed.
TEST(EndpointProblems, PlainHttpIsRefusedForAnythingButThisComputer) {
  ScratchDir dir, file_dir;
  ASSERT_TRUE(os::write_file_atomic(
      file_dir.file("config.json"),
      R"({"api_base":"http://reports.corp.test/api","supabase_url":"https://auth.test","supabase_anon_key":"k"})"));
  const std::string tail = ": plain http:// is allowed only for this computer (localhost, 127.0.0.1, ::1); use https://";
  struct Case {
    const char* name;
    Vars vars;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"the defaults", {{"VELMIR_DATA_DIR", dir.path()}}, {}},
      {"loopback", {{"VELMIR_DATA_DIR", dir.path()}, {"VELMIR_API_BASE", "http://127.0.0.1:8787/api"},
                    {"VELMIR_SUPABASE_URL", "http://localhost:8787"}, {"VELMIR_CONSOLE_URL", "http://[::1]:1"}}, {}},
      {"remote API from the environment",
       {{"VELMIR_DATA_DIR", dir.path()}, {"VELMIR_API_BASE", "http://user:pw@10.0.0.5:8080/api"},
        {"VELMIR_CONSOLE_URL", "https://console.test"}},
       {"VELMIR_API_BASE is http://***@10.0.0.5:8080/api" + tail}},
      {"remote auth service", {{"VELMIR_DATA_DIR", dir.path()}, {"VELMIR_SUPABASE_URL", "HTTP://auth.corp.test"}},
       {"VELMIR_SUPABASE_URL is HTTP://auth.corp.test" + tail}},
      {"a name that only starts like loopback",
       {{"VELMIR_DATA_DIR", dir.path()}, {"VELMIR_CONSOLE_URL", "http://127.0.0.1.evil.test"}},
       {"VELMIR_CONSOLE_URL is http://127.0.0.1.evil.test" + tail}},
      {"remote API from config.json, console derived from it",
       {{"VELMIR_DATA_DIR", file_dir.path()}},
       {"\"api_base\" in " + file_dir.file("config.json") + " is http://reports.corp.test/api" + tail,
        "the console address (derived from \"api_base\" in " + file_dir.file("config.json") +
            ") is http://reports.corp.test" + tail}},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_problems(os::MapEnv(c.vars)), c.expected) << c.name;
}

TEST(PrintableAddress, HidesUserInformationAndEscapesControls) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.test/v1", "https://api.example.test/v1"},
      {"https://user:pa55@api.example.test/v1", "https://***@api.example.test/v1"},
      {"https://user@api.example.test", "https://***@api.example.test"},
      {"http://a:b@c@host:8080/x?y", "http://***@host:8080/x?y"},
      {"https://host/path@not-user-info", "https://host/path@not-user-info"},
      {"https://host?q=a@b", "https://host?q=a@b"},
      {"user:pw@host/api", "***@host/api"},
      {"https://u:p\x1b[2J@host/\x1b]0;owned\x07", "https://***@host/\\x1b]0;owned\\x07"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(printable_address(url), shown) << url;
}

}  // namespace
}  // namespace velmir::storage
