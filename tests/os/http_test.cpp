#include <gtest/gtest.h>

#include "os/http.h"
#include "test_server.h"

namespace velmir::os {
namespace {

using testing::get;
using testing::TestServer;

// Takes the request by value and returns it with one more header appended, so a call can be built
// inline.
HttpRequest with_header(HttpRequest r, std::string name, std::string value) {
  r.headers.emplace_back(std::move(name), std::move(value));
  return r;
}

std::unique_ptr<HttpClient> client() {
  auto c = make_http_client();
  // An exception here fails the running test with the creation error as its text.
  if (!c) throw std::runtime_error(c.error());
  return std::move(*c);
}

TEST(Http, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  TestServer server([](const testing::SeenRequest&) { return TestServer::answer(201, "{\"ok\":true}"); });
  HttpRequest r;
  r.method = "POST";
  r.url = server.base() + "/auth/v1/token?grant_type=password";
  r.headers = {{"apikey", "k1"}, {"Content-Type", "application/json"}};
  // The body includes bytes outside ASCII, which must reach the server unchanged.
  r.body = "{\"email\":\"\xc3\xa9@x\"}";
  auto answer = client()->send(r);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "{\"ok\":true}");

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The request line carries only the path and query, not the scheme and host.
  EXPECT_TRUE(seen[0].head.starts_with("POST /auth/v1/token?grant_type=password HTTP/1.1\r\n")) << seen[0].head;
  EXPECT_NE(seen[0].head.find("\r\napikey: k1"), std::string::npos) << seen[0].head;
  EXPECT_NE(seen[0].head.find("\r\nContent-Type: application/json"), std::string::npos);
  EXPECT_EQ(seen[0].body, r.body);

  r.method = "GET";
  r.body.clear();
  r.url = server.base() + "/api/policy/distribution/effective";
  ASSERT_TRUE(client()->send(r));
  // The second send uses a new client but the same server, so its request is at index 1.
  EXPECT_TRUE(server.seen()[1].head.starts_with("GET /api/policy/distribution/effective HTTP/1.1\r\n"));
}

TEST(Http, FailuresAreDescribed) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected_text;  // empty: only a transport failure is expected
    int expected_status;
  };
  // One byte over the cap. The expected text puts the cap at 10485760 bytes.
  const std::string big(kMaxAnswerBytes + 1, 'x');
  const Case cases[] = {
      {"status 400", TestServer::answer(400, "{\"error\":\"invalid_grant\"}"), "http status: 400", 400},
      {"status 503", TestServer::answer(503, ""), "http status: 503", 503},
      {"answer one byte too large", TestServer::answer(200, big), "the answer is larger than 10485760 bytes", 0},
      {"closed without an answer", "", "", 0},
  };
  for (const auto& c : cases) {
    TestServer server([&](const testing::SeenRequest&) { return c.answer; });
    HttpRequest r;
    r.url = server.base() + "/x";
    auto answer = client()->send(r);
    ASSERT_FALSE(answer) << c.name;
    // Status is the HTTP code for a status failure and 0 for any other failure.
    EXPECT_EQ(answer.error().status, c.expected_status) << c.name;
    if (!c.expected_text.empty()) {
      EXPECT_EQ(answer.error().text, c.expected_text) << c.name;
    } else {
      EXPECT_FALSE(answer.error().text.empty()) << c.name;
    }
  }
}

// The boundary opposite to the failing case above: a body of exactly the cap is accepted.
TEST(Http, AnAnswerOfExactlyTheCapIsRead) {
  const std::string body(kMaxAnswerBytes, 'y');
  TestServer server([&](const testing::SeenRequest&) { return TestServer::answer(200, body); });
  auto answer = client()->send(get(server.base() + "/"));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body.size(), kMaxAnswerBytes);
}

TEST(Http, RedirectsAreNotFollowed) {
  TestServer server([](const testing::SeenRequest&) {
    // The Location points to a different port, so following it would have produced a request
    // somewhere other than this server.
    return TestServer::answer(302, "", "Location: http://127.0.0.1:9/elsewhere\r\n");
  });
  auto answer = client()->send(with_header(get(server.base() + "/"), "Authorization", "Bearer t"));
  ASSERT_TRUE(answer) << answer.error().text;
  // A redirect comes back as an answer with status 302, not as an error, and the server sees only
  // one request.
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST(Http, TheWholeRequestIsBoundedByItsTimeOut) {
  TestServer server([](const testing::SeenRequest&) {
    // The server sleeps for 1500 ms, so an answer within 1200 ms shows the client gave up on its
    // own short limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return TestServer::answer(200, "late");
  });
  const auto start = std::chrono::steady_clock::now();
  auto answer = client()->send(get(server.base() + "/", 200));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "the server did not answer in time");
  EXPECT_LT(took, std::chrono::milliseconds(1200));
}

TEST(Http, UnreachableAndUnsupportedAddresses) {
  // A port that was just free: nothing listens there any more.
  std::string closed;
  {
    // Binding a loopback listener yields a free port. The listener closes at the end of the block,
    // so connecting to that port is refused.
    auto l = listen_loopback();
    ASSERT_TRUE(l);
    closed = "http://127.0.0.1:" + std::to_string((*l)->port()) + "/";
  }
  auto refused = client()->send(get(closed, 5000));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("could not connect to the server")) << refused.error().text;

  // Other schemes, and an address with no scheme at all, are rejected before any connection is
  // tried.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "127.0.0.1:80"}) {
    auto bad = client()->send(get(url));
    ASSERT_FALSE(bad) << url;
    EXPECT_TRUE(bad.error().text.starts_with("the address is not an http:// or https:// URL")) << url;
  }
}

// Prompts, tokens and passwords never cross a network in clear: both clients refuse plain
// http:// to another computer before they connect, and keep it for this one.
TEST(Http, PlainHttpOnlyToThisComputer) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example.test/api", true},
      {"http://127.0.0.1:8787/api", true},
      {"http://127.255.0.9/", true},
      {"http://localhost:3000", true},
      {"http://LOCALHOST./x", true},
      {"http://[::1]:8080/api", true},
      {"http://user:pw@127.0.0.1:1/", true},
      {"http://api.example.test/api", false},
      {"HTTP://api.example.test", false},
      {"http://10.0.0.5:8080/api", false},
      {"http://127.0.0.1.evil.test/", false},
      {"http://127.0.0.1@evil.test/", false},
      {"http://localhost.evil.test/", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.256/", false},
      {"http://[::2]/", false},
      {"http://0.0.0.0/", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(cleartext_allowed(url), allowed) << url;

  // The .invalid name cannot resolve, so the exact refusal text shows the check runs before any
  // lookup or connection.
  auto refused = client()->send(get("http://reports.invalid/api/evaluate"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "plain http:// is refused for a host other than this computer; use https://");
  EXPECT_EQ(refused.error().status, 0);
}

}  // namespace
}  // namespace velmir::os
