#include <gtest/gtest.h>

#include "keepalive_server.h"
#include "os/http.h"

namespace velmir::os {
namespace {

// One client sends many requests over one connection; only a request that asks for the
// connection to be closed makes the next one open another.
TEST(HttpReuse, OneClientKeepsItsConnection) {
  struct Case {
    bool close_each_time;
    int connections;
  };
  for (const Case c : {Case{false, 1}, Case{true, 5}}) {
    testing::KeepAliveServer server;
    auto client = make_http_client();
    ASSERT_TRUE(client.has_value());
    for (int i = 0; i < 5; ++i) {
      HttpRequest r;
      r.method = i % 2 ? "GET" : "POST";
      r.url = server.base() + "/api/evaluate";
      r.body = "{\"n\":" + std::to_string(i) + "}";
      if (c.close_each_time) r.headers.emplace_back("Connection", "close");
      const auto answer = (*client)->send(r);
      ASSERT_TRUE(answer.has_value()) << answer.error().text;
      EXPECT_EQ(answer->body, "{}");
    }
    EXPECT_EQ(server.requests(), 5);
    EXPECT_EQ(server.connections(), c.connections) << c.close_each_time;
  }
}

}  // namespace
}  // namespace velmir::os
