#include <gtest/gtest.h>

#include "../support/scratch_dir.h"
#include "os/files.h"
#include "os/protect.h"
#include "storage/config.h"
#include "storage/session.h"

#ifndef _WIN32
#include "../support/xdg_config_home.h"
#endif

namespace velmir::storage {
namespace {

using testing::ScratchDir;
using Vars = std::map<std::string, std::string, std::less<>>;

const Session kSession{"acc\"ess", "refresh", 1700000000, "caf\xC3\xA9@example.com", "DOMAIN\\user"};

// A data directory of its own and, on POSIX, a protection key of its own.
class SessionStore : public ::testing::Test {
 protected:
  os::MapEnv env(Vars vars = {{"USERDOMAIN", "DOMAIN"}, {"USERNAME", "user"}}) const {
    vars["VELMIR_DATA_DIR"] = data_.path();
    return os::MapEnv(std::move(vars));
  }
  std::string path() const { return data_.file("session.bin"); }

  ScratchDir data_;
#ifndef _WIN32
  ScratchDir keys_;
  testing::XdgConfigHome xdg_{keys_.path()};
#endif
};

TEST(SessionFormat, CompactJsonInFixedKeyOrder) {
  EXPECT_EQ(session_json(kSession),
            "{\"access_token\":\"acc\\\"ess\",\"refresh_token\":\"refresh\",\"expires_at\":1700000000,"
            "\"email\":\"caf\xC3\xA9@example.com\",\"windows_user\":\"DOMAIN\\\\user\"}");
  Session max = kSession;
  max.expires_at = UINT64_MAX;
  EXPECT_EQ(parse_session(session_json(max)), max);
}

TEST(SessionFormat, Parsing) {
  struct Case {
    const char* name;
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {"any order, whitespace, unknown keys",
       " {\"email\" : \"e\",\n\"x\":[1],\"expires_at\":5,\"refresh_token\":\"r\",\"access_token\":\"a\"}\r\n", true},
      {"missing email", R"({"access_token":"a","refresh_token":"r","expires_at":5})", false},
      {"missing access_token", R"({"refresh_token":"r","expires_at":5,"email":""})", false},
      {"negative expiry", R"({"access_token":"a","refresh_token":"r","expires_at":-5,"email":""})", false},
      {"fractional expiry", R"({"access_token":"a","refresh_token":"r","expires_at":5.5,"email":""})", false},
      {"quoted expiry", R"({"access_token":"a","refresh_token":"r","expires_at":"5","email":""})", false},
      {"expiry beyond 64 bits",
       R"({"access_token":"a","refresh_token":"r","expires_at":18446744073709551616,"email":""})", false},
      {"windows_user not a string",
       R"({"access_token":"a","refresh_token":"r","expires_at":5,"email":"","windows_user":null})", false},
      {"text after the object", R"({"access_token":"a","refresh_token":"r","expires_at":5,"email":""} x)", false},
      {"not an object", R"(["a"])", false},
      {"not UTF-8", "{\"access_token\":\"\xff\",\"refresh_token\":\"r\",\"expires_at\":5,\"email\":\"\"}", false},
  };
  for (const auto& c : cases) {
    const auto s = parse_session(c.text);
    EXPECT_EQ(s.has_value(), c.loads) << c.name;
    if (s) {
      EXPECT_EQ(*s, (Session{"a", "r", 5, "e", ""}));
    }
  }
}

TEST(CurrentWindowsUser, DomainAndName) {
  struct Case {
    Vars vars;
    std::string expected;
  };
  const Case cases[] = {
      {{{"USERDOMAIN", "CORP"}, {"USERNAME", "ana"}}, "CORP\\ana"},
      {{{"USERNAME", "ana"}}, "ana"},
      {{{"USERDOMAIN", "CORP"}, {"USERNAME", ""}}, ""},
      {{{"USERDOMAIN", "CORP"}, {"USERNAME", "an\xff"}}, ""},
      {{{"USERDOMAIN", "CO\xff"}, {"USERNAME", "ana"}}, "ana"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(current_windows_user(os::MapEnv(c.vars)), c.expected);
}

TEST_F(SessionStore, RoundTripThroughRealProtection) {
  // The data directory does not exist yet: saving creates it.
  const os::MapEnv nested({{"VELMIR_DATA_DIR", os::join_path(data_.file("a"), "b")}});
  ASSERT_TRUE(save_session(kSession, nested));
  std::string warnings;
  EXPECT_EQ(load_session(nested, warnings), kSession);

  ASSERT_TRUE(save_session(kSession, env()));
  const std::string bytes = os::read_file(path()).value();
  EXPECT_EQ(bytes.find("refresh"), std::string::npos);  // never in clear
  EXPECT_EQ(os::unprotect(bytes).value(), session_json(kSession));  // the blob is all there is
  EXPECT_EQ(load_session(env(), warnings), kSession);
  EXPECT_EQ(warnings, "");
}

TEST_F(SessionStore, BelongsToTheAccountThatStoredIt) {
  struct Case {
    std::string stored;
    Vars current;
    bool loads;
  };
  const Case cases[] = {
      {"DOMAIN\\user", {{"USERDOMAIN", "domain"}, {"USERNAME", "USER"}}, true},
      {"", {{"USERDOMAIN", "OTHER"}, {"USERNAME", "someone"}}, true},
      {"DOMAIN\\user", {}, true},
      {"DOMAIN\\user", {{"USERNAME", "user"}}, false},
      {"DOMAIN\\user", {{"USERDOMAIN", "DOMAIN"}, {"USERNAME", "user2"}}, false},
      {"DOMAIN\\\xC3\x84", {{"USERDOMAIN", "DOMAIN"}, {"USERNAME", "\xC3\xA4"}}, false},  // only ASCII folds
  };
  for (const auto& c : cases) {
    Session s = kSession;
    s.windows_user = c.stored;
    ASSERT_TRUE(save_session(s, env()));
    std::string warnings;
    const auto loaded = load_session(env(c.current), warnings);
    EXPECT_EQ(loaded.has_value(), c.loads) << c.stored;
    if (c.loads) {
      EXPECT_EQ(warnings, "");
    } else {
      EXPECT_EQ(warnings, "the stored session belongs to " + c.stored + " but this is " +
                              current_windows_user(os::MapEnv(c.current)) + " \u2014 sign in again\n");
      EXPECT_TRUE(os::exists(path()));  // refused, not deleted
    }
  }
}

TEST_F(SessionStore, UnreadableFilesLoadAsNothingSilently) {
  ASSERT_TRUE(save_session(kSession, env()));
  const std::string good = os::read_file(path()).value();
  std::string flipped = good;
  flipped[flipped.size() - 20] ^= 0x01;
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"corrupted", flipped},
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"JSON in clear", session_json(kSession)},
      {"protected but lacking email",
       os::protect(R"({"access_token":"a","refresh_token":"r","expires_at":5})").value()},
  };
#ifndef _WIN32
  {
    // Written under another user's key.
    ScratchDir other;
    testing::XdgConfigHome xdg(other.path());
    cases.push_back({"another key", os::protect(session_json(kSession)).value()});
  }
#endif
  for (const auto& c : cases) {
    ASSERT_TRUE(os::write_file_atomic(path(), c.bytes));
    std::string warnings;
    EXPECT_FALSE(load_session(env(), warnings)) << c.name;
    EXPECT_EQ(warnings, "") << c.name;
  }
  ASSERT_TRUE(os::remove_file(path()));
  std::string warnings;
  EXPECT_FALSE(load_session(env(), warnings));
}

TEST_F(SessionStore, SaveFailuresNameWhatFailed) {
  ASSERT_TRUE(os::create_directories(os::join_path(path(), "inner")));  // session.bin is a folder
  const auto r = save_session(kSession, env());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("write " + path() + ": ", 0), 0u) << r.error();

  ASSERT_TRUE(os::write_file_atomic(data_.file("file"), "x"));
  const auto r2 = save_session(kSession, os::MapEnv({{"VELMIR_DATA_DIR", data_.file("file")}}));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().rfind("create " + data_.file("file") + ": ", 0), 0u) << r2.error();
}

// The session was issued by the auth service config.json names; with that file unusable the
// built-in endpoints would apply, and the session's tokens must not go there.
TEST_F(SessionStore, NotUsedWhileConfigJsonCannotBeUsed) {
  ASSERT_TRUE(save_session(kSession, env()));
  for (const std::string broken : {"", "{\"api_base\":\"http://a", "\x1b[2Jgarbage"}) {
    ASSERT_TRUE(os::write_file_atomic(data_.file("config.json"), broken));
    std::string warnings;
    EXPECT_FALSE(load_session(env(), warnings));
    EXPECT_EQ(warnings, "warning: " + *config_file_problem(env()) +
                            " \u2014 the stored session is not used until it can be read or a sign-in rewrites it\n");
  }
  ASSERT_TRUE(save_config({"http://a/api", "http://auth.a", "k"}, env()));
  std::string warnings;
  EXPECT_EQ(load_session(env(), warnings), kSession);
  EXPECT_EQ(warnings, "");
}

// A token goes only to the auth service that issued it: with config.json gone the
// endpoints are the hosted defaults, which must never see a token of another service.
TEST_F(SessionStore, UsedOnlyWithTheAuthServiceThatIssuedIt) {
  Session issued = kSession;
  issued.user_id = "id-1";
  issued.auth_url = "http://auth.a";
  ASSERT_TRUE(save_session(issued, env()));
  struct Case {
    const char* name;
    std::optional<std::string> auth_url;  // in config.json; nothing: no config.json
    bool used;
  };
  const Case cases[] = {
      {"the issuer", "http://auth.a", true},
      {"the issuer with a trailing slash", "http://auth.a//", true},
      {"another service", "http://auth.b", false},
      {"no config.json (the hosted defaults)", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)os::remove_file(data_.file("config.json"));
    if (c.auth_url) {
      ASSERT_TRUE(save_config({"http://a/api", *c.auth_url, "k"}, env()));
    }
    std::string warnings;
    const auto loaded = load_session(env(), warnings);
    EXPECT_EQ(loaded.has_value(), c.used);
    if (c.used) {
      EXPECT_EQ(*loaded, issued);
    }
    EXPECT_EQ(warnings.empty(), c.used) << warnings;
  }
  // Files written before sessions remembered their issuer load as they always did.
  (void)os::remove_file(data_.file("config.json"));
  ASSERT_TRUE(save_session(kSession, env()));
  std::string warnings;
  EXPECT_EQ(load_session(env(), warnings), kSession);
  EXPECT_EQ(parse_session(session_json(issued)), issued);
}

TEST_F(SessionStore, ClearForgetsAndSignals) {
  ASSERT_TRUE(save_session(kSession, env()));
  ASSERT_TRUE(os::write_file_atomic(data_.file("config.json"), "{}"));
  for (int round = 0; round < 2; ++round) {  // with a session, then without one
    needs_sign_in = false;
    const auto before = session_generation.load();
    EXPECT_TRUE(clear_session(env()));  // a missing file is no failure
    EXPECT_FALSE(os::exists(path()));
    EXPECT_EQ(session_generation.load(), before + 1);
    EXPECT_TRUE(needs_sign_in.load());
  }
  EXPECT_TRUE(os::exists(data_.file("config.json")));  // signing out keeps the endpoints
  needs_sign_in = false;
}

}  // namespace
}  // namespace velmir::storage
