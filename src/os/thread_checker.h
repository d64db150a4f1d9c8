// State that only one thread may touch (a window's, which lives on the thread that created
// it) is checked, not just commented: the owner holds a ThreadChecker and its members say
// VELMIR_CHECK_THREAD(checker_) where they reach that state.
//
// A checker belongs to the thread that constructed it; after detach() it belongs to the
// next thread that asks. With VELMIR_THREAD_CHECKS (test builds: see CMakeLists.txt) a
// call from any other thread prints where it happened and aborts; without it the checker
// holds nothing and the check compiles to nothing.
#pragma once

#include <mutex>
#include <thread>

namespace velmir::os {

class ThreadCheckerImpl {
 public:
  ThreadCheckerImpl() noexcept : owner_(std::this_thread::get_id()) {}

  // True on the owning thread (and binds an unowned checker to the caller's).
  bool called_on_valid_thread() const noexcept {
    std::lock_guard lock(lock_);
    const std::thread::id me = std::this_thread::get_id();
    if (owner_ == std::thread::id()) owner_ = me;
    return owner_ == me;
  }

  // Gives the checker up: the next thread that asks becomes its owner (an object built on
  // one thread and then handed to the thread that uses it).
  void detach() noexcept {
    std::lock_guard lock(lock_);
    owner_ = std::thread::id();
  }

 private:
  mutable std::mutex lock_;
  mutable std::thread::id owner_;
};

class ThreadCheckerDoNothing {
 public:
  bool called_on_valid_thread() const noexcept { return true; }
  void detach() noexcept {}
};

#if defined(VELMIR_THREAD_CHECKS) && VELMIR_THREAD_CHECKS
using ThreadChecker = ThreadCheckerImpl;
#else
using ThreadChecker = ThreadCheckerDoNothing;
#endif

// Prints "<file>:<line>: called on the wrong thread" to standard error and aborts.
[[noreturn]] void wrong_thread(const char* file, int line) noexcept;

}  // namespace velmir::os

#if defined(VELMIR_THREAD_CHECKS) && VELMIR_THREAD_CHECKS
#define VELMIR_CHECK_THREAD(checker)                                              \
  do {                                                                            \
    if (!(checker).called_on_valid_thread()) ::velmir::os::wrong_thread(__FILE__, __LINE__); \
  } while (false)
#else
#define VELMIR_CHECK_THREAD(checker) \
  do {                               \
  } while (false)
#endif
