#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "accounts/auth.h"
#include "fake_auth_ports.h"

namespace velmir::accounts {
namespace {

using storage::Session;
using testing::FakeAuthPorts;
using testing::token_json;

constexpr const char* kRefused = "; the stored session was refused, sign in again from the Velmir tray icon";

TEST(TokenResponse, OptionalKeysAndWrongTypes) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::int64_t> expires_in;
    std::optional<std::string> email;
    const char* error;  // nullptr: parses
  };
  const Case cases[] = {
      {"minimal", token_json("a", "r"), std::nullopt, std::nullopt, nullptr},
      {"everything", token_json("a", "r", ",\"expires_in\":60,\"user\":{\"email\":\"e@x\",\"id\":1},\"x\":[]"), 60, "e@x", nullptr},
      {"nulls", token_json("a", "r", ",\"expires_in\":null,\"user\":null"), std::nullopt, std::nullopt, nullptr},
      {"user without email", token_json("a", "r", ",\"user\":{\"id\":\"u\"}"), std::nullopt, std::nullopt, nullptr},
      {"email null", token_json("a", "r", ",\"user\":{\"email\":null}"), std::nullopt, std::nullopt, nullptr},
      {"not JSON", "<html>", {}, {}, "the answer is not JSON"},
      {"array", "[]", {}, {}, "the answer is not a JSON object"},
      {"no refresh token", "{\"access_token\":\"a\"}", {}, {}, "refresh_token missing or not a string"},
      {"numeric access token", "{\"access_token\":1,\"refresh_token\":\"r\"}", {}, {}, "access_token missing or not a string"},
      {"fractional lifetime", token_json("a", "r", ",\"expires_in\":1.5"), {}, {}, "expires_in is not an integer"},
      {"negative lifetime", token_json("a", "r", ",\"expires_in\":-5"), {}, {}, "expires_in is out of range"},
      {"user a string", token_json("a", "r", ",\"user\":\"e@x\""), {}, {}, "user is not an object"},
  };
  for (const auto& c : cases) {
    const auto t = parse_token_response(c.body);
    if (c.error) {
      ASSERT_FALSE(t) << c.name;
      EXPECT_EQ(t.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(t) << c.name << ": " << t.error();
    EXPECT_EQ(t->access_token, "a") << c.name;
    EXPECT_EQ(t->expires_in, c.expires_in) << c.name;
    EXPECT_EQ(t->user_email, c.email) << c.name;
  }
}

TEST(SessionFromToken, LifetimeAndEmailFallback) {
  TokenResponse t{"a", "r", std::nullopt, std::nullopt};
  Session s = session_from_token(t, "typed@x", 1000, "D\\u");
  EXPECT_EQ(s, (Session{"a", "r", 4600, "typed@x", "D\\u"}));
  t.expires_in = 60;
  t.user_email = "svc@x";
  s = session_from_token(t, "typed@x", 1000, "");
  EXPECT_EQ(s.expires_at, 1060u);
  EXPECT_EQ(s.email, "svc@x");
}

TEST(AuthCalls, RequestsAndErrorTexts) {
  FakeAuthPorts ports;
  ports.answer(200, token_json("a1", "r1", ",\"user\":null"));
  auto s = sign_in_with_password(ports, "http://auth.test//", "key1", "ada@x", "pw\"1");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (Session{"a1", "r1", ports.clock + 3600, "ada@x", "HOST\\ada", "", "http://auth.test"}));
  ASSERT_EQ(ports.requests.size(), 1u);
  const auto& r = ports.requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://auth.test/auth/v1/token?grant_type=password");
  EXPECT_EQ(r.headers, (decltype(r.headers){{"apikey", "key1"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(r.body, "{\"email\":\"ada@x\",\"password\":\"pw\\\"1\"}");
  EXPECT_EQ(r.timeout, kAuthCallTimeout);

  ports.answer(200, token_json("a2", "r2"));
  s = verify_token_hash(ports, "http://auth.test", "key1", "th");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->email, "");  // no user in the answer: verification has no e-mail of its own
  EXPECT_EQ(ports.requests[1].url, "http://auth.test/auth/v1/verify");
  EXPECT_EQ(ports.requests[1].body, "{\"token_hash\":\"th\",\"type\":\"magiclink\"}");

  ports.fail(os::status_error(400));
  EXPECT_EQ(sign_in_with_password(ports, "u", "k", "e", "p").error(), "sign-in failed: http status: 400");
  // Bytes that are not UTF-8 (a POSIX argument) are refused before anything is sent.
  const std::size_t sent = ports.requests.size();
  EXPECT_EQ(sign_in_with_password(ports, "u", "k", "e", "p\xFFw").error(),
            "sign-in failed: the e-mail or password is not valid UTF-8");
  EXPECT_EQ(sign_in_with_password(ports, "u", "k", "\xC3(", "p").error(),
            "sign-in failed: the e-mail or password is not valid UTF-8");
  EXPECT_EQ(ports.requests.size(), sent);
  ports.answer(200, "{}");
  EXPECT_EQ(verify_token_hash(ports, "u", "k", "t").error(),
            "sign-in response: access_token missing or not a string");
}

// A state whose cache holds a session expiring `left` seconds from now.
struct Fixture {
  FakeAuthPorts* ports;
  std::unique_ptr<AuthState> state;

  explicit Fixture(std::optional<std::int64_t> left) {
    auto p = std::make_unique<FakeAuthPorts>();
    ports = p.get();
    std::optional<Session> initial;
    if (left) initial = Session{"cached", "r-cached", ports->clock + *left, "ada@x", "HOST\\ada"};
    ports->disk = initial;
    state = std::make_unique<AuthState>("http://auth.test/", "key1", initial, std::move(p));
    storage::needs_sign_in = false;
  }
};

TEST(CurrentAccessToken, TwoMinutesLeftIsServedFromMemoryOneSecondLessRefreshes) {
  struct Case {
    std::int64_t left;
    bool refreshes;
  };
  for (const Case c : {Case{120, false}, Case{3600, false}, Case{119, true}, Case{0, true}, Case{-50, true}}) {
    Fixture f(c.left);
    f.ports->answer(200, token_json("fresh", "r-fresh", ",\"expires_in\":3600,\"user\":{\"email\":\"ada@x\"}"));
    const auto token = current_access_token(*f.state);
    ASSERT_TRUE(token) << c.left << ": " << token.error();
    EXPECT_EQ(*token, c.refreshes ? "fresh" : "cached") << c.left;
    if (!c.refreshes) {
      EXPECT_EQ(f.ports->loads, 0) << "no disk access with time left";
      EXPECT_TRUE(f.ports->requests.empty()) << "no network with time left";
      continue;
    }
    EXPECT_EQ(f.ports->locks, 1);
    ASSERT_EQ(f.ports->requests.size(), 1u);
    EXPECT_EQ(f.ports->requests[0].url, "http://auth.test/auth/v1/token?grant_type=refresh_token");
    EXPECT_EQ(f.ports->requests[0].body, "{\"refresh_token\":\"r-cached\"}");
    EXPECT_EQ(f.ports->disk, (Session{"fresh", "r-fresh", f.ports->clock + 3600, "ada@x", "HOST\\ada"}));
    // The refreshed token is now served from memory.
    EXPECT_EQ(current_access_token(*f.state).value(), "fresh");
    EXPECT_EQ(f.ports->requests.size(), 1u);
  }
}

TEST(CurrentAccessToken, AdoptsWhatAnotherProcessRefreshed) {
  Fixture f(30);
  f.ports->disk = Session{"theirs", "r-theirs", f.ports->clock + 3600, "ada@x", "HOST\\ada"};
  EXPECT_EQ(current_access_token(*f.state).value(), "theirs");
  EXPECT_TRUE(f.ports->requests.empty());
  EXPECT_EQ(f.ports->saves, 0);

  // Adopted but itself about to expire: refreshed with the adopted refresh token.
  Fixture g(30);
  g.ports->disk = Session{"theirs", "r-theirs", g.ports->clock + 60, "bob@x", ""};
  g.ports->answer(200, token_json("fresh", "r-fresh"));
  EXPECT_EQ(current_access_token(*g.state).value(), "fresh");
  EXPECT_EQ(g.ports->requests[0].body, "{\"refresh_token\":\"r-theirs\"}");
  EXPECT_EQ(g.ports->disk->email, "bob@x");  // the adopted session's e-mail is the fallback
}

// What each way a refresh can fail does to the session: only an answer that refuses the
// refresh token signs the account out; everything else keeps it, and the next call tries
// again.
TEST(CurrentAccessToken, RefreshFailuresAgainstWhatTheyDoToTheSession) {
  constexpr const char* kKept =
      "; the auth service could not refresh the session \u2014 the account stays signed in and reports wait until a "
      "refresh succeeds";
  struct Case {
    const char* name;
    std::expected<os::HttpResponse, os::HttpError> answer;
    const char* text;  // the refresh error's own part
    bool signs_out;
  };
  const Case cases[] = {
      {"transport error", std::unexpected(os::HttpError{"could not connect", 0}), "refresh failed: could not connect", false},
      {"time-out", std::unexpected(os::HttpError{"the server did not answer in time", 0}),
       "refresh failed: the server did not answer in time", false},
      {"500", std::unexpected(os::status_error(500)), "refresh failed: http status: 500", false},
      {"503", std::unexpected(os::status_error(503)), "refresh failed: http status: 503", false},
      {"429", std::unexpected(os::status_error(429)), "refresh failed: http status: 429", false},
      {"an answer that is not a token", os::HttpResponse{200, "<html>maintenance</html>"},
       "refresh response: the answer is not JSON", false},
      {"400 invalid_grant", std::unexpected(os::status_error(400)), "refresh failed: http status: 400", true},
      {"401", std::unexpected(os::status_error(401)), "refresh failed: http status: 401", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(10);
    f.ports->answers.push_back(c.answer);
    const auto token = current_credentials(*f.state);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), std::string(c.text) + (c.signs_out ? kRefused : kKept));
    EXPECT_EQ(storage::needs_sign_in.load(), c.signs_out);
    EXPECT_EQ(f.state->signed_in_account().has_value(), !c.signs_out);
    EXPECT_EQ(f.ports->saves, 0);
    ASSERT_TRUE(f.ports->disk);  // the file is never deleted by a refresh

    // Back: the next call refreshes (from the file after a sign-out) and serves the account.
    f.ports->answer(200, token_json("fresh", "r2"));
    const auto next = current_credentials(*f.state);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->token, "fresh");
    EXPECT_FALSE(storage::needs_sign_in);
    EXPECT_EQ(f.ports->requests.size(), 2u);
  }

  // With time enough left for a request the old token still serves while the service is out.
  Fixture g(60);
  g.ports->fail(os::status_error(503));
  EXPECT_EQ(current_access_token(*g.state).value(), "cached");
}

// config.json rewritten in place by a script: for the moments it cannot be read, nothing is
// known about the session, which is no sign-out.
TEST(CurrentAccessToken, AnUnreadableConfigKeepsTheSession) {
  Fixture f(3600);
  f.ports->unreadable = true;
  EXPECT_FALSE(watch_stored_session(*f.state));
  EXPECT_EQ(f.state->signed_in_account(), "ada@x");
  EXPECT_EQ(current_access_token(*f.state).value(), "cached");

  Fixture refresh(10);  // a refresh due meanwhile goes ahead with the session held
  refresh.ports->unreadable = true;
  refresh.ports->answer(200, token_json("fresh", "r2"));
  EXPECT_EQ(current_access_token(*refresh.state).value(), "fresh");
  EXPECT_EQ(refresh.ports->saves, 1);

  // With nothing held there is nothing to send under: the reports wait, no one is signed out.
  Fixture none(std::nullopt);
  none.ports->unreadable = true;
  EXPECT_EQ(current_access_token(*none.state).error(),
            "config.json cannot be read for the moment \u2014 the session is kept and reports wait until it can");
  EXPECT_FALSE(storage::needs_sign_in);
}

// config.json pointed at another service while this process runs, and a sign-in there: the
// new session is not used with the services this process started with.
TEST(WatchStoredSession, ASessionOfAnotherServiceWaitsForARestart) {
  Fixture f(3600);
  f.ports->disk = Session{"new-at", "r-new", f.ports->clock + 3600, "ada@x", "HOST\\ada", "id-ada",
                          "http://other-auth.test"};
  EXPECT_TRUE(watch_stored_session(*f.state));
  EXPECT_EQ(f.state->signed_in_account(), std::nullopt);
  EXPECT_FALSE(current_access_token(*f.state));
  EXPECT_TRUE(f.ports->requests.empty());
  EXPECT_EQ(f.ports->warnings,
            "warning: the stored session was issued by http://other-auth.test, but this agent runs with "
            "http://auth.test/ \u2014 restart the agent to use the new configuration\n");

  // One issued by the service it runs with (the slashes aside) is taken.
  f.ports->disk->auth_url = "http://auth.test";
  EXPECT_TRUE(watch_stored_session(*f.state));
  EXPECT_EQ(current_access_token(*f.state).value(), "new-at");
}

// A sign-out or another sign-in by another process holds: the running process never
// refreshes a session that is gone, nor writes back one it did not just receive.
TEST(CurrentAccessToken, ASessionRemovedOrReplacedIsNeverWrittenBack) {
  const Session bob{"bob-at", "r-bob", 1'000'000 + 3600, "bob@x", "HOST\\ada", "id-bob", ""};
  struct Case {
    const char* name;
    bool removed_before;                   // gone before the refresh starts
    std::optional<Session> during;         // what the file holds once the refresh is out
    std::optional<Session> left;           // on disk afterwards
  };
  const Case cases[] = {
      {"signed out before the refresh", true, std::nullopt, std::nullopt},
      {"signed out during the refresh", false, std::nullopt, std::nullopt},
      {"another account signed in during it", false, bob, bob},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(10);
    if (c.removed_before) f.ports->disk.reset();
    f.ports->on_send = [&] { f.ports->disk = c.during; };
    f.ports->answer(200, token_json("fresh", "r-fresh"));
    const auto token = current_access_token(*f.state);
    EXPECT_FALSE(token && *token == "fresh");
    EXPECT_EQ(f.ports->saves, 0);
    EXPECT_EQ(f.ports->disk, c.left);
    EXPECT_EQ(f.ports->requests.size(), c.removed_before ? 0u : 1u);
    // What the file holds now is what the next call uses.
    const auto next = current_access_token(*f.state);
    EXPECT_EQ(next.has_value(), c.left.has_value());
    if (c.left) {
      EXPECT_EQ(*next, c.left->access_token);
    }
  }
}

// The reporter looks at the stored session on every turn: a change made by another process
// reaches this one within a turn, and the tokens cached for the old session are gone.
TEST(WatchStoredSession, FollowsTheStoredSessionAndDropsStaleTokens) {
  Fixture f(3600);
  EXPECT_EQ(f.state->signed_in_account(), "ada@x");  // a session stored before ids: its e-mail
  EXPECT_FALSE(watch_stored_session(*f.state));

  f.ports->disk.reset();  // --sign-out elsewhere
  EXPECT_TRUE(watch_stored_session(*f.state));
  EXPECT_EQ(f.state->signed_in_account(), std::nullopt);
  EXPECT_FALSE(current_access_token(*f.state));
  EXPECT_TRUE(f.ports->requests.empty());

  f.ports->disk = Session{"bob-at", "r-bob", f.ports->clock + 3600, "bob@x", "HOST\\ada", "id-bob", ""};
  EXPECT_TRUE(watch_stored_session(*f.state));
  EXPECT_EQ(f.state->signed_in_account(), "id-bob");
  const auto credentials = current_credentials(*f.state);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->token, "bob-at");
  EXPECT_EQ(credentials->user_id, "id-bob");
}

TEST(CurrentAccessToken, ThreadsThatFindTheTokenExpiringWaitForOneRefresh) {
  // The reporter thread and the policy fetch share one state: only one of them may spend
  // the refresh token, and every caller gets the refreshed access token.
  Fixture f(30);
  f.ports->answer(200, token_json("fresh", "r-fresh", ",\"expires_in\":3600"));
  constexpr int kThreads = 4, kCalls = 200;
  std::atomic<int> wrong{0}, ready{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();  // all start together
      for (int i = 0; i < kCalls; ++i) {
        const auto token = current_access_token(*f.state);
        if (!token || *token != "fresh") ++wrong;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(f.ports->requests.size(), 1u);
  EXPECT_EQ(f.ports->saves, 1);
  EXPECT_FALSE(storage::needs_sign_in);
}

TEST(CurrentAccessToken, NoSessionSignOutAndUnsavableRefresh) {
  Fixture none(std::nullopt);
  EXPECT_EQ(current_access_token(*none.state).error(), "not signed in \u2014 sign in from the Velmir tray icon");
  EXPECT_TRUE(storage::needs_sign_in);
  // A session saved meanwhile (a sign-in) is picked up by the next call.
  none.ports->disk = Session{"new", "r", none.ports->clock + 600, "", ""};
  EXPECT_EQ(current_access_token(*none.state).value(), "new");
  EXPECT_FALSE(storage::needs_sign_in);

  // A sign-out in this process moves the generation: the cache is dropped and reloaded.
  Fixture f(3600);
  f.ports->disk.reset();
  ++storage::session_generation;
  EXPECT_FALSE(current_access_token(*f.state));

  Fixture g(0);
  g.ports->save_error = "write session.bin: disk full";
  g.ports->answer(200, token_json("fresh", "r2"));
  EXPECT_EQ(current_access_token(*g.state).value(), "fresh");
  EXPECT_EQ(g.ports->warnings, "warning: refreshed but could not persist the session: write session.bin: disk full\n");
  EXPECT_EQ(current_access_token(*g.state).value(), "fresh");  // kept in memory
  EXPECT_EQ(g.ports->requests.size(), 1u);
}

}  // namespace
}  // namespace velmir::accounts
