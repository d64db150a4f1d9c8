// The per-user data directory and the three service endpoints kept in config.json.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/env.h"

namespace velmir::storage {

struct Config {
  std::string api_base;
  std::string supabase_url;
  std::string supabase_anon_key;
  bool operator==(const Config&) const = default;
};

// VELMIR_DATA_DIR exactly as set when it is not empty; otherwise the "Velmir" folder in
// LOCALAPPDATA, or in the shell's local application data folder when the variable is
// missing, or in the temporary folder when neither is known. Does not create it.
std::string data_dir(const os::Env& env);

// Environment over config.json over the built-in defaults, field by field. Never fails:
// a missing or malformed file counts as empty, and a blank value selects the default.
Config load_config(const os::Env& env);

// Writes config.json (creating the data directory). The file is replaced in one step, so
// a concurrent load_config sees the old or the new file, never a part.
[[nodiscard]] std::expected<void, std::string> save_config(const Config& config, const os::Env& env);

// The file's text: pretty-printed, keys in a fixed order, no final line break.
std::string config_file_text(const Config& config);
// The three values when `text` is valid UTF-8 JSON holding all three as strings.
std::optional<Config> parse_config_file(std::string_view text);

// An address from the environment or config.json as it may be printed: the user
// information before "@" (a password, often) shown as "***", control characters escaped.
std::string printable_address(std::string_view url);

// "{path} cannot be used: {why}" when config.json is there but load_config cannot take its
// values (unreadable, empty, cut short, garbage, a key missing); nothing when it is missing
// or fine.
std::optional<std::string> config_file_problem(const os::Env& env);

// load_config from one reading of config.json, or config_file_problem's text when the file
// is there but cannot be used right now (an administrator's script rewriting it in place).
[[nodiscard]] std::expected<Config, std::string> load_config_checked(const os::Env& env);
struct ConfigFileState {
  std::string path;
  bool present = false;                    // there, readable or not
  std::optional<std::string> problem;      // as config_file_problem says it
  std::vector<std::string> missing_keys;   // of a JSON object that lacks some of the three
};
ConfigFileState config_file_state(const os::Env& env);

// The endpoints in effect that would carry tokens, passwords or prompts in clear: one text
// per refused address, naming the setting it came from (the environment variable, the key
// in config.json, or the console address derived from the API base).
std::vector<std::string> endpoint_problems(const os::Env& env);

}  // namespace velmir::storage
