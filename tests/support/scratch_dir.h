// A fresh folder under the system's temporary folder, removed with everything in it when
// the test ends.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "os/env.h"
#include "os/files.h"

#ifdef _WIN32
#include <process.h>
#define VELMIR_TEST_PID _getpid()
#else
#include <unistd.h>
#define VELMIR_TEST_PID ::getpid()
#endif

namespace velmir::testing {

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = os::join_path(os::temp_dir(), "velmir-test-" + std::to_string(VELMIR_TEST_PID) + "-" +
                                              std::to_string(counter++));
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_, ec);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return os::join_path(path_, name); }

 private:
  std::string path_;
};

}  // namespace velmir::testing
