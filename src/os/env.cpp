/*
 * MapEnv answers from its own map, while ProcessEnv forwards each query to the platform functions;
 * process_env hands out one shared instance of it.
 */
#include "os/env.h"

#include "text/unicode.h"

namespace velmir::os {

std::optional<std::string> MapEnv::get(std::string_view name) const {
  const auto it = vars.find(name);
  // An invalid UTF-8 value reads as unset, the way get_env treats invalid Unicode.
  if (it == vars.end() || !text::is_valid_utf8(it->second)) return std::nullopt;
  return it->second;
}

namespace {

class ProcessEnv final : public Env {
 public:
  std::optional<std::string> get(std::string_view name) const override { return get_env(name); }
  std::string temp_dir() const override { return os::temp_dir(); }
  std::optional<std::string> known_local_app_data() const override { return os::known_local_app_data(); }
};

}  // namespace

const Env& process_env() {
  static const ProcessEnv env;
  return env;
}

std::optional<std::string> local_app_data() { return get_env("LOCALAPPDATA"); }

}  // namespace velmir::os
