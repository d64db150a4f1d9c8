/*
 * Reads the environment through getenv on POSIX, where values are raw bytes and only valid UTF-8
 * is returned.
 */
#include <cstdlib>
#include <string>

#include "os/env.h"
#include "text/unicode.h"

namespace velmir::os {

std::optional<std::string> get_env(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string temp_dir() {
  const auto tmp = get_env("TMPDIR");
  // An unset, invalid or empty TMPDIR falls back to /tmp.
  if (tmp && !tmp->empty()) return *tmp;
  return "/tmp";
}

std::optional<std::string> known_local_app_data() { return std::nullopt; }

}  // namespace velmir::os
