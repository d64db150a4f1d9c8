#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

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

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  // Field 22 of /proc/PID/stat; the command name (field 2) may hold blanks and
  // parentheses, so counting starts after its last ")".
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Field 3 is the state: a zombie has ended, whoever has not reaped it yet.
  if (!(fields >> field) || field == "Z" || field == "X") return std::nullopt;
  for (int i = 4; i <= 21; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

void set_current_thread_name(const std::string& name) noexcept {
  // Linux keeps 15 bytes and a terminator (no allocation here: this is noexcept).
  char shortened[16] = {};
  name.copy(shortened, sizeof shortened - 1);
  (void)pthread_setname_np(pthread_self(), shortened);
}

}  // namespace velmir::os
