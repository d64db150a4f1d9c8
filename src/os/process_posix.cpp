#include <pthread.h>
#include <unistd.h>

#include <climits>

#include "os/process.h"

namespace velmir::os {

std::vector<std::string> command_line_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> executable_path() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

void set_current_thread_name(const std::string& name) noexcept {
  // Linux keeps 15 bytes and a terminator (no allocation here: this is noexcept).
  char shortened[16] = {};
  name.copy(shortened, sizeof shortened - 1);
  (void)pthread_setname_np(pthread_self(), shortened);
}

}  // namespace velmir::os
