/*
 * Checks that a ThreadChecker belongs to the thread that built it. A caller on another thread is
 * refused without taking ownership, and after detach the next thread to ask becomes the owner. The
 * death test runs only when kThreadChecks is set, and expects VELMIR_CHECK_THREAD to abort on a
 * foreign thread with a message naming this file.
 */
#include "os/thread_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmir::os {
namespace {

bool on_other_thread(const ThreadChecker& checker) {
  bool valid = true;
  // The thread is joined before valid is read, so the read sees the thread's write.
  std::thread([&] { valid = checker.called_on_valid_thread(); }).join();
  return valid;
}

TEST(ThreadChecker, BelongsToTheThreadThatBuiltItUntilDetached) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.called_on_valid_thread());
  EXPECT_FALSE(on_other_thread(checker));
  EXPECT_TRUE(checker.called_on_valid_thread()) << "a refused caller must not take the checker over";

  // Detached, the next thread to ask owns it, and the builder no longer does.
  checker.detach();
  EXPECT_TRUE(on_other_thread(checker));
  EXPECT_FALSE(checker.called_on_valid_thread());
}

TEST(ThreadChecker, BuiltOnOneThreadItRefusesTheBuilderAfterAHandOver) {
  ThreadChecker* checker = nullptr;
  // The builder thread has ended by the time main asks.
  std::thread([&] { checker = new ThreadChecker(); }).join();
  EXPECT_FALSE(checker->called_on_valid_thread());
  checker->detach();
  // After detach, main is the first thread to ask, so it becomes the owner.
  EXPECT_TRUE(checker->called_on_valid_thread());
  EXPECT_FALSE(on_other_thread(*checker));
  delete checker;
}

TEST(ThreadCheckerDeathTest, TheCheckAbortsOnAnotherThreadAndNamesThePlace) {
  if (!kThreadChecks) GTEST_SKIP() << "built without VELMIR_THREAD_CHECKS";
  // The threadsafe style reruns the test in a fresh process, which matters because the test starts
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadChecker checker;
  VELMIR_CHECK_THREAD(checker);  // the owner passes
  EXPECT_DEATH(std::thread([&] { VELMIR_CHECK_THREAD(checker); }).join(),
               "thread_checker_test.cpp:.*called on the wrong thread");
}

}  // namespace
}  // namespace velmir::os
