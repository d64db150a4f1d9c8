#include <gtest/gtest.h>

#include <deque>

#include "accounts/signin.h"

namespace velmir::accounts {
namespace {

using storage::Session;

constexpr std::uint16_t kPort = 5555;
const std::string kState(64, 'a');

// A connection whose bytes arrive in the given pieces; then the end of the stream, or a
// read error (what a client that stops sending looks like once the read time-out runs out).
struct FakeStream final : os::LoopbackConnection {
  std::deque<std::string> pieces;
  bool error_at_end = false;
  std::size_t consumed = 0;
  std::string written;
  std::string* sink = nullptr;  // receives `written` when the connection is closed

  ~FakeStream() override {
    if (sink) *sink = written;
  }
  FakeStream(std::deque<std::string> p, bool error = false) : pieces(std::move(p)), error_at_end(error) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    if (pieces.empty()) {
      if (error_at_end) return std::unexpected(std::string("read timed out"));
      return 0;
    }
    std::string& front = pieces.front();
    const std::size_t k = std::min(n, front.size());
    std::copy_n(front.data(), k, buf);
    front.erase(0, k);
    if (front.empty()) pieces.pop_front();
    consumed += k;
    return k;
  }
  void write_all(std::string_view bytes) override { written += bytes; }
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
      {"head not UTF-8", {"GET /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nX: \xff\r\n\r\n"}, false, 400, plain, "bad request", false},
      {"head over 8192 bytes", {"GET /callback HTTP/1.1\r\nX: " + std::string(8200, 'x')}, false, 400, plain, "bad request", false},
      {"head ends past 8192 bytes", {"GET /callback HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nX: " + std::string(8180, 'x') + "\r\n\r\n"}, false, 400, plain, "bad request", false},
      {"client stops sending (read time-out)", {"GET /callback HTTP/1.1\r\nHost: 127.0"}, true, 400, plain, "bad request", false},
      {"stream ends before the head does", {"GET /callback HTTP/1.1\r\n"}, false, 400, plain, "bad request", false},
      {"read error in the body", {post(ok_body).substr(0, post(ok_body).size() - 5)}, true, 400, plain, "bad request", false},
  };
  for (const auto& c : cases) {
    Verifier v;
    FakeStream stream(c.pieces, c.error_at_end);
    const auto final = serve_connection(stream, v.context());
    const std::string body = c.body == "<page>" ? std::string(sign_in_page()) : c.body;
    EXPECT_EQ(stream.written, loopback_answer(c.code, c.type, body)) << c.name;
    EXPECT_EQ(final.has_value(), c.verified) << c.name;
    EXPECT_EQ(v.hashes.size(), c.verified ? 1u : 0u) << c.name;
  }
}

TEST(LoopbackServer, ALargeBodyIsRefusedUnreadAndAFailedCheckEndsTheSignIn) {
  const std::string head = "POST /complete HTTP/1.1\r\nHost: 127.0.0.1:5555\r\nContent-Length: 5000\r\n\r\n";
  FakeStream big({head, std::string(5000, '{')});
  Verifier v;
  EXPECT_FALSE(serve_connection(big, v.context()));
  EXPECT_EQ(big.consumed, head.size());
  EXPECT_TRUE(big.written.starts_with("HTTP/1.1 400 Bad Request\r\n"));

  // A short body is taken as it came: here the whole JSON, then the end of the stream.
  std::string raw = post(completion(kState, "h1"));
  raw.replace(raw.find("Length: ") + 8, 2, "99");
  FakeStream short_body({raw});
  EXPECT_TRUE(serve_connection(short_body, v.context()));

  v.refuse = true;
  FakeStream refused({post(completion(kState, "h2"))});
  const auto final = serve_connection(refused, v.context());
  ASSERT_TRUE(final);
  ASSERT_FALSE(*final);
  EXPECT_EQ(final->error(), "sign-in failed: http status: 403");
  EXPECT_TRUE(refused.written.starts_with("HTTP/1.1 502 Error\r\n"));
  EXPECT_TRUE(refused.written.ends_with("\r\n\r\n{\"ok\":false,\"error\":\"verify\"}"));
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
  std::deque<std::unique_ptr<FakeStream>>* waiting;
  bool non_blocking_ok = true;
  std::uint16_t port() const override { return kPort; }
  bool set_non_blocking() override { return non_blocking_ok; }
  std::unique_ptr<os::LoopbackConnection> accept() override {
    if (waiting->empty()) return nullptr;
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
  std::deque<std::unique_ptr<FakeStream>> connections;
  std::deque<std::string> answers;  // what each connection was answered, once closed
  std::optional<std::string> verify_error, session_error;
  int config_saves = 0;
  std::optional<Session> saved;
  os::SteadyTime clock{};
  std::vector<std::string> verified;

  void connect(std::string raw) {
    connections.push_back(std::make_unique<FakeStream>(std::deque<std::string>{std::move(raw)}));
    connections.back()->sink = &answers.emplace_back();
  }
  std::expected<std::unique_ptr<os::LoopbackListener>, std::string> listen() override {
    if (listen_error) return std::unexpected(*listen_error);
    auto l = std::make_unique<FakeListener>();
    l->waiting = &connections;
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
  EXPECT_TRUE(ports.answers[1].starts_with("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_TRUE(ports.answers[2].starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(ports.connections.size(), 1u);
  EXPECT_EQ(ports.verified, std::vector<std::string>{"http://auth.test h1"});
  EXPECT_EQ(ports.config_saves, 1);  // its failure is ignored
  ASSERT_TRUE(ports.saved);
  EXPECT_EQ(storage::session_generation.load(), generation + 1);
  EXPECT_FALSE(storage::needs_sign_in);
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
