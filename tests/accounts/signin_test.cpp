#include <gtest/gtest.h>

#include <deque>

#include "accounts/signin.h"

namespace velmir::accounts {
namespace {

using storage::Session;

constexpr std::uint16_t kPort = 5555;
const std::string kState(64, 'a');

// A connection whose bytes arrive in pieces, each at its own instant of the test's clock
// (counted from when the test made it); after the last piece the client closes its side or
// falls silent.
struct FakeConnection final : os::LoopbackConnection {
  struct Piece {
    std::chrono::milliseconds at;
    std::string bytes;
  };
  const os::SteadyTime* clock = nullptr;
  os::SteadyTime start{};
  std::deque<Piece> pieces;
  bool closes = false;
  // What the server did with it; kept by the test, since the server closes the connection.
  struct Record {
    std::size_t consumed = 0;
    std::string written;
    std::optional<os::SteadyTime> answered_at;
  };
  Record* record = nullptr;

  os::Arrived read_arrived(char* buf, std::size_t n) override {
    if (pieces.empty()) return {closes ? os::Arrived::Kind::Closed : os::Arrived::Kind::NothingYet, 0};
    if (*clock - start < pieces.front().at) return {os::Arrived::Kind::NothingYet, 0};
    std::string& front = pieces.front().bytes;
    const std::size_t k = std::min(n, front.size());
    std::copy_n(front.data(), k, buf);
    front.erase(0, k);
    if (front.empty()) pieces.pop_front();
    record->consumed += k;
    return {os::Arrived::Kind::Bytes, k};
  }
  std::expected<std::size_t, std::string> read(char*, std::size_t) override {
    ADD_FAILURE() << "the server waited on a read";
    return std::unexpected(std::string("unexpected"));
  }
  void write_all(std::string_view bytes) override {
    record->written += bytes;
    record->answered_at = *clock;
  }
  bool set_blocking_with_read_timeout(std::chrono::milliseconds) override { return true; }
};

std::string post(const std::string& body, const std::string& extra_headers = "Origin: http://127.0.0.1:5555\r\n",
                 const std::string& host = "127.0.0.1:5555") {
  return "POST /complete HTTP/1.1\r\nHost: " + host + "\r\n" + extra_headers +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string completion(const std::string& state, const std::string& hash) {
  return "{\"state\":\"" + state + "\",\"token_hash\":\"" + hash + "\"}";
}

struct Verifier {
  std::vector<std::string> hashes;
  bool refuse = false;
  LoopbackContext context() {
    return {kPort, kState, [this](std::string_view h) -> std::expected<Session, std::string> {
              hashes.emplace_back(h);
              if (refuse) return std::unexpected(std::string("sign-in failed: http status: 403"));
              return Session{"a", "r", 1, "ada@example.test", ""};
            }};
  }
};

TEST(LoopbackServer, AnswersEachRawRequest) {
  const std::string ok_body = completion(kState, "h1");
  const std::string wrong_last = completion(std::string(63, 'a') + "b", "h1");
  struct Case {
    const char* name;
    std::deque<std::string> pieces;
    bool error_at_end;
    int code;
    std::string type;
    std::string body;  // "<page>": the sign-in page
    bool verified;     // the token check ran
  };
  const std::string json = "application/json", plain = "text/plain";
  const Case cases[] = {
      {"page", {"GET /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n"}, false, 200, "text/html; charset=utf-8", "<page>", false},
      {"page with query", {"GET /callback?x HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n"}, false, 200, "text/html; charset=utf-8", "<page>", false},
      {"host in capitals and split reads", {"GET /callback HTTP/1.1\r\nhOsT:  127.0.0.1:5555 \r", "\n\r\n"}, false, 200, "text/html; charset=utf-8", "<page>", false},
      {"callback with a slash", {"GET /callback/ HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n"}, false, 404, plain, "not found", false},
      {"other path", {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n"}, false, 404, plain, "not found", false},
      {"GET complete", {"GET /complete HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n"}, false, 404, plain, "not found", false},
      {"lower-case method", {"get /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n"}, false, 404, plain, "not found", false},
      {"PUT complete", {"PUT /complete HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nOrigin: http://127.0.0.1:5555\r\n\r\n"}, false, 404, plain, "not found", false},
      {"wrong host", {"GET /callback HTTP/1.1\r\nHost: 127.0.0.1:5556\r\n\r\n"}, false, 400, plain, "wrong host", false},
      {"host localhost", {post(ok_body, "Origin: http://127.0.0.1:5555\r\n", "localhost:5555")}, false, 400, plain, "wrong host", false},
      {"no host", {"GET /callback HTTP/1.1\r\n\r\n"}, false, 400, plain, "wrong host", false},
      {"origin localhost", {post(ok_body, "Origin: http://localhost:5555\r\n")}, false, 403, json, R"({"ok":false,"error":"origin"})", false},
      {"no origin", {post(ok_body, "")}, false, 403, json, R"({"ok":false,"error":"origin"})", false},
      {"origin with a slash", {post(ok_body, "Origin: http://127.0.0.1:5555/\r\n")}, false, 403, json, R"({"ok":false,"error":"origin"})", false},
      {"wrong state", {post(wrong_last)}, false, 403, json, R"({"ok":false,"error":"state"})", false},
      {"short state", {post(completion("aaa", "h1"))}, false, 403, json, R"({"ok":false,"error":"state"})", false},
      {"empty token hash", {post(completion(kState, ""))}, false, 400, json, R"({"ok":false,"error":"body"})", false},
      {"token hash of 513 bytes", {post(completion(kState, std::string(513, 'h')))}, false, 400, json, R"({"ok":false,"error":"body"})", false},
      {"token hash a number", {post("{\"state\":\"" + kState + "\",\"token_hash\":5}")}, false, 400, json, R"({"ok":false,"error":"body"})", false},
      {"body not JSON", {post("state=x")}, false, 400, json, R"({"ok":false,"error":"body"})", false},
      {"token hash of 512 bytes", {post(completion(kState, std::string(512, 'h')))}, false, 200, json, R"({"email":"ada@example.test","ok":true})", true},
      {"signed in", {post(ok_body)}, false, 200, json, R"({"email":"ada@example.test","ok":true})", true},
      {"body beyond its length is cut", {post(ok_body) + "garbage"}, false, 200, json, R"({"email":"ada@example.test","ok":true})", true},
      {"length with plus", {post(ok_body).replace(post(ok_body).find("Length: ") + 8, 0, "+")}, false, 200, json, R"({"email":"ada@example.test","ok":true})", true},
      {"length not a number", {"POST /complete HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nContent-Length: 12a\r\n\r\n"}, false, 400, plain, "bad request", false},
      {"negative length", {"POST /complete HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nContent-Length: -1\r\n\r\n"}, false, 400, plain, "bad request", false},
      {"no target", {"GET\r\nHost: 127.0.0.1:5555\r\n\r\n"}, false, 400, plain, "bad request", false},
      {"no method", {" /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n"}, false, 400, plain, "bad request", false},
      {"empty target", {"GET  /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n"}, false, 400, plain, "bad request", false},
      {"head not UTF-8", {"GET /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nX: \xff\r\n\r\n"}, false, 400, plain, "bad request", false},
      {"head over 8192 bytes", {"GET /callback HTTP/1.1\r\nX: " + std::string(8200, 'x')}, false, 400, plain, "bad request", false},
      {"head ends past 8192 bytes", {"GET /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nX: " + std::string(8180, 'x') + "\r\n\r\n"}, false, 400, plain, "bad request", false},
      {"client stops sending (read time-out)", {"GET /callback HTTP/1.1\r\nHost: 127.0"}, true, 400, plain, "bad request", false},
      {"stream ends before the head does", {"GET /callback HTTP/1.1\r\n"}, false, 400, plain, "bad request", false},
      {"read error in the body", {post(ok_body).substr(0, post(ok_body).size() - 5)}, true, 400, plain, "bad request", false},
  };
  for (const auto& c : cases) {
    Verifier v;
    RequestReader request;
    for (const auto& piece : c.pieces) request.add(piece);
    if (!c.error_at_end) request.close();
    const auto served = answer_request(request, v.context());
    const std::string body = c.body == "<page>" ? std::string(sign_in_page()) : c.body;
    EXPECT_EQ(served.answer, loopback_answer(c.code, c.type, body)) << c.name;
    EXPECT_EQ(served.final.has_value(), c.verified) << c.name;
    EXPECT_EQ(v.hashes.size(), c.verified ? 1u : 0u) << c.name;
  }
}

TEST(LoopbackServer, ALargeBodyIsRefusedUnreadAndAFailedCheckEndsTheSignIn) {
  Verifier v;
  RequestReader big;
  EXPECT_EQ(big.add("POST /complete HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nContent-Length: 5000\r\n\r\n"),
            RequestReader::State::Malformed);
  EXPECT_TRUE(answer_request(big, v.context()).answer.starts_with("HTTP/1.1 400 Bad Request\r\n"));

  // A short body is taken as it came: here the whole JSON, then the end of the stream.
  std::string raw = post(completion(kState, "h1"));
  raw.replace(raw.find("Length: ") + 8, 2, "99");
  RequestReader short_body;
  EXPECT_EQ(short_body.add(raw), RequestReader::State::Reading);
  EXPECT_EQ(short_body.close(), RequestReader::State::Complete);
  EXPECT_TRUE(answer_request(short_body, v.context()).final);

  v.refuse = true;
  RequestReader refused;
  EXPECT_EQ(refused.add(post(completion(kState, "h2"))), RequestReader::State::Complete);
  const auto served = answer_request(refused, v.context());
  ASSERT_TRUE(served.final);
  ASSERT_FALSE(*served.final);
  EXPECT_EQ(served.final->error(), "sign-in failed: http status: 403");
  EXPECT_TRUE(served.answer.starts_with("HTTP/1.1 502 Error\r\n"));
  EXPECT_TRUE(served.answer.ends_with("\r\n\r\n{\"ok\":false,\"error\":\"verify\"}"));
}

TEST(LoopbackServer, TheBlankLineMayArriveAByteAtATime) {
  // A head of the largest size allowed too: its blank line's first bytes are past the limit
  // before the last one arrives.
  const std::string head = "GET /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nX: ";
  const std::string largest = head + std::string(kMaxRequestHead - head.size(), 'x') + "\r\n\r\n";
  for (const std::string& raw : {post(completion(kState, "h1")), largest}) {
    RequestReader request;
    for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
      ASSERT_EQ(request.add(raw.substr(i, 1)), RequestReader::State::Reading) << i;
    }
    EXPECT_EQ(request.add(raw.substr(raw.size() - 1)), RequestReader::State::Complete);
    RequestReader whole;
    EXPECT_EQ(whole.add(raw), RequestReader::State::Complete);
    EXPECT_EQ(request.body(), whole.body());
  }
}

TEST(LoopbackServer, AnswerBytes) {
  EXPECT_EQ(loopback_answer(403, "application/json", R"({"ok":false,"error":"state"})"),
            "HTTP/1.1 403 Forbidden\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 28\r\n"
            "Cache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
            "connect-src 'self'\r\n"
            "Connection: close\r\n"
            "\r\n"
            R"({"ok":false,"error":"state"})");
  EXPECT_TRUE(loopback_answer(502, "text/plain", "").starts_with("HTTP/1.1 502 Error\r\n"));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_EQ(state_from_bytes({0x00, 0x9f, 0xff}), "009fff");
}

// browser_sign_in against scripted connections and a simulated clock.
struct FakeListener final : os::LoopbackListener {
  std::deque<std::unique_ptr<FakeConnection>>* waiting;
  const os::SteadyTime* clock = nullptr;
  bool non_blocking_ok = true;
  std::uint16_t port() const override { return kPort; }
  bool set_non_blocking() override { return non_blocking_ok; }
  std::unique_ptr<os::LoopbackConnection> accept() override {
    // A connection is there once its client has connected, in the order they connected.
    if (waiting->empty() || waiting->front()->start > *clock) return nullptr;
    auto c = std::move(waiting->front());
    waiting->pop_front();
    return c;
  }
};

struct FakeSignInPorts final : SignInPorts {
  std::optional<std::string> listen_error;
  bool non_blocking_ok = true;
  bool random_ok = true;
  bool opener_ok = true;
  std::string console = "http://console.test//";
  std::vector<std::string> opened;
  std::deque<std::unique_ptr<FakeConnection>> connections;
  std::deque<FakeConnection::Record> records;  // one per connection, in the order made
  std::optional<std::string> verify_error, session_error;
  int config_saves = 0;
  std::optional<Session> saved;
  os::SteadyTime clock{};
  std::vector<std::string> verified;

  // A client that connects `after` the sign-in started and sends its pieces from then on.
  FakeConnection::Record& connect(std::deque<FakeConnection::Piece> pieces, std::chrono::milliseconds after = {}) {
    auto c = std::make_unique<FakeConnection>();
    c->clock = &clock;
    c->start = clock + after;
    c->pieces = std::move(pieces);
    c->record = &records.emplace_back();
    connections.push_back(std::move(c));
    return records.back();
  }
  FakeConnection::Record& connect(std::string raw) { return connect({{{}, std::move(raw)}}); }
  std::expected<std::unique_ptr<os::LoopbackListener>, std::string> listen() override {
    if (listen_error) return std::unexpected(*listen_error);
    auto l = std::make_unique<FakeListener>();
    l->waiting = &connections;
    l->clock = &clock;
    l->non_blocking_ok = non_blocking_ok;
    return l;
  }
  std::optional<std::vector<std::uint8_t>> random_bytes(std::size_t n) override {
    if (!random_ok) return std::nullopt;
    return std::vector<std::uint8_t>(n, 0xaa);  // state "aaaa…"
  }
  bool open_url(const std::string& url) override {
    opened.push_back(url);
    return opener_ok;
  }
  std::string console_base_url() override { return console; }
  storage::Config load_config() override { return {"http://api.test/api", "http://auth.test", "key"}; }
  std::expected<void, std::string> save_config(const storage::Config&) override {
    ++config_saves;
    return std::unexpected(std::string("ignored"));
  }
  std::expected<void, std::string> save_session(const Session& s) override {
    if (session_error) return std::unexpected(*session_error);
    saved = s;
    return {};
  }
  std::expected<Session, std::string> verify(const storage::Config& c, std::string_view hash) override {
    verified.push_back(c.supabase_url + " " + std::string(hash));
    if (verify_error) return std::unexpected(*verify_error);
    return Session{"a", "r", 1, "ada@example.test", ""};
  }
  os::SteadyTime now() override { return clock; }
  void sleep(std::chrono::milliseconds d) override { clock += d; }
};

TEST(BrowserSignIn, WrongStateThenTheRightOneSignsIn) {
  FakeSignInPorts ports;
  ports.connect("GET /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n");
  ports.connect(post(completion(std::string(63, 'a') + "b", "h1")));
  ports.connect(post(completion(kState, "h1")));
  ports.connect(post(completion(kState, "h2")));  // never served: the sign-in has ended
  storage::needs_sign_in = true;
  const auto generation = storage::session_generation.load();

  const auto outcome = browser_sign_in(ports);
  EXPECT_EQ(outcome.kind, SignInOutcome::Kind::SignedIn);
  EXPECT_EQ(outcome.email, "ada@example.test");
  EXPECT_EQ(ports.opened, std::vector<std::string>{"http://console.test/auth/agent?port=5555&state=" + kState});
  EXPECT_TRUE(ports.records[1].written.starts_with("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_TRUE(ports.records[2].written.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(ports.records[3].written, "");  // the sign-in had ended
  EXPECT_EQ(ports.verified, std::vector<std::string>{"http://auth.test h1"});
  EXPECT_EQ(ports.config_saves, 1);  // its failure is ignored
  ASSERT_TRUE(ports.saved);
  EXPECT_EQ(storage::session_generation.load(), generation + 1);
  EXPECT_FALSE(storage::needs_sign_in);
}

// A local program that sends a byte every 4.5 s, each byte inside any per-read time-out.
std::deque<FakeConnection::Piece> trickle(std::string_view raw) {
  std::deque<FakeConnection::Piece> pieces;
  for (std::size_t i = 0; i < raw.size(); ++i) pieces.push_back({std::chrono::milliseconds(4500 * i), std::string(1, raw[i])});
  return pieces;
}

TEST(BrowserSignIn, ATrickleHoldsBackOnlyItselfAndOnlyUntilItsDeadline) {
  using std::chrono::milliseconds;
  FakeSignInPorts ports;
  const auto start = ports.clock;
  auto& slow = ports.connect(trickle("GET /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n"));
  auto& page = ports.connect({{milliseconds(0), "GET /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n"}},
                             milliseconds(1000));
  auto& done = ports.connect({{milliseconds(0), post(completion(kState, "h1"))}}, milliseconds(30'000));

  const auto outcome = browser_sign_in(ports);
  EXPECT_EQ(outcome.kind, SignInOutcome::Kind::SignedIn);
  ASSERT_TRUE(page.answered_at && slow.answered_at && done.answered_at);
  // The page was served while the slow client was still sending.
  EXPECT_LT(*page.answered_at - start, milliseconds(1000) + kAcceptPoll * 2);
  EXPECT_TRUE(page.written.starts_with("HTTP/1.1 200 OK\r\n"));
  // The slow client was cut off at its deadline, not when it stopped sending.
  EXPECT_GE(*slow.answered_at - start, kConnectionDeadline);
  EXPECT_LT(*slow.answered_at - start, kConnectionDeadline + kAcceptPoll * 2);
  EXPECT_TRUE(slow.written.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_LT(*done.answered_at - start, milliseconds(30'000) + kAcceptPoll * 2);
}

TEST(BrowserSignIn, SilentClientsBeyondTheOpenLimitDelayTheCallbackByOneDeadlineAtMost) {
  using std::chrono::milliseconds;
  FakeSignInPorts ports;
  const auto start = ports.clock;
  for (std::size_t i = 0; i < kMaxOpenConnections + 4; ++i) ports.connect(std::deque<FakeConnection::Piece>{});
  auto& done = ports.connect({{milliseconds(0), post(completion(kState, "h1"))}}, milliseconds(10));

  EXPECT_EQ(browser_sign_in(ports).kind, SignInOutcome::Kind::SignedIn);
  ASSERT_TRUE(done.answered_at);
  EXPECT_GE(*done.answered_at - start, kConnectionDeadline);
  EXPECT_LT(*done.answered_at - start, kConnectionDeadline * 2);
  // Those answered before it were told "bad request"; the rest were still in the queue.
  EXPECT_TRUE(ports.records[0].written.starts_with("HTTP/1.1 400 Bad Request\r\n"));
}

TEST(BrowserSignIn, ABodyPastTheLimitIsRefusedUnread) {
  using std::chrono::milliseconds;
  FakeSignInPorts ports;
  const std::string head = "POST /complete HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nContent-Length: 5000\r\n\r\n";
  auto& big = ports.connect({{milliseconds(0), head}, {milliseconds(0), std::string(5000, '{')}});
  ports.connect({{milliseconds(0), post(completion(kState, "h1"))}}, milliseconds(100));
  EXPECT_EQ(browser_sign_in(ports).kind, SignInOutcome::Kind::SignedIn);
  EXPECT_EQ(big.written, loopback_answer(400, "text/plain", "bad request"));
  EXPECT_EQ(big.consumed, head.size());
}

TEST(BrowserSignIn, Failures) {
  struct Case {
    const char* name;
    std::function<void(FakeSignInPorts&)> setup;
    SignInOutcome::Kind kind;
    std::string error;
    bool opens;
  };
  const std::string url = "http://console.test/auth/agent?port=5555&state=" + kState;
  const Case cases[] = {
      {"no listener", [](auto& p) { p.listen_error = "Address family not supported"; }, SignInOutcome::Kind::Failed,
       "could not listen for the browser: Address family not supported", false},
      {"no random bytes", [](auto& p) { p.random_ok = false; }, SignInOutcome::Kind::Failed,
       "could not generate a sign-in code", false},
      {"no browser", [](auto& p) { p.opener_ok = false; }, SignInOutcome::Kind::Failed,
       "could not open the browser; open " + url + " yourself", true},
      {"console not on the web", [](auto& p) { p.console = "file:///c"; }, SignInOutcome::Kind::Failed,
       "could not open the browser; open file:///c/auth/agent?port=5555&state=" + kState + " yourself", false},
      {"listener stays blocking", [](auto& p) { p.non_blocking_ok = false; }, SignInOutcome::Kind::Failed,
       "could not listen for the browser", true},
      {"nobody comes back", [](auto&) {}, SignInOutcome::Kind::TimedOut, "", true},
      {"token check refused",
       [](auto& p) {
         p.verify_error = "sign-in failed: http status: 400";
         p.connect(post(completion(kState, "h1")));
       },
       SignInOutcome::Kind::Failed, "sign-in failed: http status: 400", true},
      {"session not stored",
       [](auto& p) {
         p.session_error = "write session.bin: denied";
         p.connect(post(completion(kState, "h1")));
       },
       SignInOutcome::Kind::Failed, "signed in but could not store the session: write session.bin: denied", true},
  };
  for (const auto& c : cases) {
    FakeSignInPorts ports;
    c.setup(ports);
    const auto start = ports.clock;
    const auto outcome = browser_sign_in(ports);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
    EXPECT_EQ(ports.opened.size(), c.opens ? 1u : 0u) << c.name;
    if (c.kind == SignInOutcome::Kind::TimedOut) {
      EXPECT_GT(ports.clock - start, kSignInWait) << c.name;
      EXPECT_LT(ports.clock - start, kSignInWait + kAcceptPoll * 2) << c.name;
    }
  }
}

TEST(BrowserSignIn, ThreadCodes) {
  std::string line;
  EXPECT_EQ(sign_in_finished_code({SignInOutcome::Kind::SignedIn, "a@x", ""}, line), 1u);
  EXPECT_EQ(sign_in_finished_code({SignInOutcome::Kind::TimedOut, "", ""}, line), 2u);
  EXPECT_EQ(line, "");
  EXPECT_EQ(sign_in_finished_code({SignInOutcome::Kind::Failed, "", "boom"}, line), 3u);
  EXPECT_EQ(line, "sign-in failed: boom\n");
}

}  // namespace
}  // namespace velmir::accounts
