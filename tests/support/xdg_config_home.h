// Points XDG_CONFIG_HOME (where the POSIX data key lives) at a folder for one test and
// restores it afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velmir::testing {

class XdgConfigHome {
 public:
  explicit XdgConfigHome(const std::string& dir) {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_ = v;
    set(dir);
  }
  ~XdgConfigHome() {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  void set(const std::string& dir) { setenv("XDG_CONFIG_HOME", dir.c_str(), 1); }

 private:
  std::optional<std::string> saved_;
};

}  // namespace velmir::testing
