// State that only one thread may touch (a window's, which lives on the thread that created
// it) is checked, not just commented: the owner holds a ThreadChecker and its members say
// VELMIR_CHECK_THREAD(checker_) where they reach that state.
//
// A checker belongs to the thread that constructed it; after detach() it belongs to the
// next thread that asks. In a build with VELMIR_THREAD_CHECKS (the builds with tests: see
// CMakeLists.txt) a check from any other thread prints where it happened and aborts; in
// one without, the check is a test of one constant flag and nothing more. The flag lives
// in thread_checker.cpp alone, so turning the checks on or off recompiles one file and
// every object has the same layout either way.
#pragma once

#include <mutex>
#include <thread>

namespace velmir::os {

class ThreadChecker {
 public:
  ThreadChecker() noexcept : owner_(std::this_thread::get_id()) {}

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

// Whether this build checks (VELMIR_THREAD_CHECKS when thread_checker.cpp was compiled).
extern const bool kThreadChecks;

// Prints "<file>:<line>: called on the wrong thread" to standard error and aborts.
[[noreturn]] void wrong_thread(const char* file, int line) noexcept;

}  // namespace velmir::os

#define VELMIR_CHECK_THREAD(checker)                                                      \
  do {                                                                                    \
    if (::velmir::os::kThreadChecks && !(checker).called_on_valid_thread()) {             \
      ::velmir::os::wrong_thread(__FILE__, __LINE__);                                     \
    }                                                                                     \
  } while (false)
