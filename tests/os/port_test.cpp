// Random bytes, the named lock and the loopback listener.
#include <gtest/gtest.h>

#include <thread>

#include "os/http.h"
#include "os/loopback.h"
#include "os/named_mutex.h"
#include "os/random.h"
#include "../support/scratch_dir.h"
#include "test_server.h"

namespace velmir::os {
namespace {

TEST(Random, GivesTheBytesAskedForAndDiffersBetweenCalls) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(random_bytes(0));
}

TEST(NamedMutex, ExcludesAnotherHolderUntilReleased) {
  testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  const std::string name = "Local\\VelmirTestLock" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  auto first = NamedMutex::open(name, dir);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->wait(std::chrono::milliseconds(0)));

  // Windows mutexes belong to a thread, so the rival waits on another thread.
  auto rival_waits = [&](std::chrono::milliseconds timeout) {
    bool got = false;
    std::thread([&] {
      auto second = NamedMutex::open(name, dir);
      ASSERT_TRUE(second);
      got = second->wait(timeout);
      second->release();
    }).join();
    return got;
  };
  EXPECT_FALSE(rival_waits(std::chrono::milliseconds(50)));
  first->release();
  EXPECT_TRUE(rival_waits(std::chrono::milliseconds(50)));
  first->release();  // releasing what is not held does nothing
}

TEST(Loopback, ListensOnLoopbackAndTimesOutASilentClient) {
  auto listener = listen_loopback();
  ASSERT_TRUE(listener) << listener.error();
  const auto port = (*listener)->port();
  EXPECT_NE(port, 0);
  ASSERT_TRUE((*listener)->set_non_blocking());
  EXPECT_EQ((*listener)->accept(), nullptr);  // nobody waiting: no connection, no block

  // A client that connects and sends nothing: the HTTP client with a long time-out.
  std::thread silent([port] {
    auto c = make_http_client();
    if (c) (*c)->send(testing::get("http://127.0.0.1:" + std::to_string(port) + "/", 3000));
  });
  std::unique_ptr<LoopbackConnection> conn;
  for (int i = 0; i < 400 && !conn; ++i) {
    conn = (*listener)->accept();
    if (!conn) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->set_blocking_with_read_timeout(std::chrono::milliseconds(300)));
  char buf[8192];
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    auto got = conn->read(buf, sizeof buf);
    ASSERT_TRUE(got && *got > 0);
    head.append(buf, *got);
  }
  const auto start = std::chrono::steady_clock::now();
  auto more = conn->read(buf, sizeof buf);  // the client waits for an answer: nothing comes
  EXPECT_FALSE(more);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  conn->write_all("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  conn.reset();
  silent.join();
}

}  // namespace
}  // namespace velmir::os
