/*
 * Opens a web address by spawning the xdg-open found on PATH with the address as its only
 * argument, then reaps the child on a detached thread.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>

#include "os/open_url.h"

extern char** environ;

namespace velmir::os {
namespace {

// Returns the first executable dir/program along PATH, or an empty string. Empty PATH entries are
// skipped, so the current directory is not tried: for /usr/bin::/bin it tries /usr/bin/xdg-open,
// then /bin/xdg-open.
std::string find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      std::string candidate = dir + "/" + std::string(program);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

bool open_url(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  const std::string opener = find_on_path("xdg-open");
  if (opener.empty()) return false;
  std::string arg0 = "xdg-open";
  std::string arg1 = url;
  // posix_spawn takes non-const char* arguments, hence the mutable copies.
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Openers may wait for the browser; reap ours in the background instead of waiting.
  try {
    // The child is already running, so even if no thread can be started the result stays true.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (...) {
  }
  return true;
}

}  // namespace velmir::os
