/*
 * Resolves the per-user data folder and the three service settings, layering environment variables
 * over config.json over built-in defaults one field at a time. Every reader of the file's text
 * goes through read_config_text. They differ only in what they do with its verdict:
 * parse_config_file and load_config drop a bad file silently, load_config_checked returns the
 * reason, and config_file_state records it with the keys that are lacking. endpoint_problems calls
 * both config_file_state and load_config so it can name where each refused address came from.
 * save_config creates the folder and then replaces the file in one step.
 */
#include "storage/config.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "os/http.h"
#include "os/files.h"
#include "storage/defaults.h"
#include "storage/switches.h"
#include "text/json_fields.h"
#include "text/unicode.h"

namespace velmir::storage {
namespace {

constexpr std::string_view kConfigFile = "config.json";
// Three short values; a larger file is not one of ours.
constexpr std::size_t kMaxConfigFileBytes = std::size_t{1} << 20;

std::string config_path(const os::Env& env) { return os::join_path(data_dir(env), kConfigFile); }

// An environment value counts only when it is set, valid Unicode and not empty.
std::optional<std::string> non_empty(const os::Env& env, std::string_view name) {
  auto v = env.get(name);
  // A value of only spaces passes here; pick trims it afterwards.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::string pick(const os::Env& env, std::string_view variable, const std::string& from_file,
                 std::string_view fallback) {
  // Environment first, file second. A whitespace-only variable still shadows the file: with
  // VELMIR_API_BASE=" " and the file holding a URL, the trim below yields the default, not the
  // file's URL.
  std::string value = non_empty(env, variable).value_or(from_file);
  if (text::trim(value).empty()) return std::string(fallback);
  // A non-blank value is returned untrimmed.
  return value;
}

}  // namespace

std::string data_dir(const os::Env& env) {
  if (auto dir = non_empty(env, "VELMIR_DATA_DIR")) return *dir;
  // An empty LOCALAPPDATA counts as missing: joined, it would make a relative folder.
  // Without it the shell's own folder, where the installer puts the program: the temporary
  // folder, kept only for when neither says, is emptied by disk clean-up.
  auto local = non_empty(env, "LOCALAPPDATA");
  // Consulted only when the variable is unset or empty; if this is also unknown, the temporary
  // folder is used.
  if (!local) local = env.known_local_app_data();
  return os::join_path(local ? *local : env.temp_dir(), "Velmir");
}

std::string config_file_text(const Config& config) {
  nlohmann::ordered_json j;
  j["api_base"] = config.api_base;
  j["supabase_url"] = config.supabase_url;
  j["supabase_anon_key"] = config.supabase_anon_key;
  // Two-space indent with non-ASCII kept as is; invalid UTF-8 is replaced rather than making dump
  // throw.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The three values, or what is wrong with the text.
std::expected<Config, std::string> read_config_text(std::string_view text) {
  // Checked before parsing so an empty file gets its own message instead of "not JSON".
  if (text.empty()) return std::unexpected(std::string("it is empty"));
  if (!text::is_valid_utf8(text)) return std::unexpected(std::string("it is not UTF-8"));
  const auto j = text::parse_json(text);
  if (j.is_discarded()) return std::unexpected(std::string("it is not JSON"));
  if (!j.is_object()) return std::unexpected(std::string("it is not a JSON object"));
  Config c;
  const std::pair<const char*, std::string*> fields[] = {
      {"api_base", &c.api_base}, {"supabase_url", &c.supabase_url}, {"supabase_anon_key", &c.supabase_anon_key}};
  // Every absent key is named at once: an admin who wrote one or two of them learns in one
  // go what the file still needs.
  std::vector<std::string> absent;
  for (const auto& [key, out] : fields) {
    // Fails both for an absent key and for a non-string value, hence "missing or not a text"
    // below.
    auto value = text::field<std::string>(j, key);
    if (!value) {
      absent.push_back(key);
      continue;
    }
    *out = std::move(*value);
  }
  if (!absent.empty()) {
    std::string names;
    for (std::size_t i = 0; i < absent.size(); ++i) {
      // Three absent keys give "\"a\", \"b\" and \"c\""; two give "\"a\" and \"b\""; one gives
      // just "\"a\"".
      if (i > 0) names += i + 1 == absent.size() ? " and " : ", ";
      names += "\"" + absent[i] + "\"";
    }
    return std::unexpected(names + (absent.size() == 1 ? " is missing or not a text" : " are missing or not texts") +
                           " (all three keys are needed; without them the file is ignored whole)");
  }
  return c;
}

}  // namespace

std::optional<Config> parse_config_file(std::string_view text) {
  auto config = read_config_text(text);
  // The reason is dropped; callers that need it use load_config_checked or config_file_state.
  if (!config) return std::nullopt;
  return std::move(*config);
}

ConfigFileState config_file_state(const os::Env& env) {
  ConfigFileState state;
  state.path = config_path(env);
  const auto bytes = os::read_file(state.path, kMaxConfigFileBytes);
  if (!bytes) {
    // A failed read of a file that does not exist is the normal no-file case and leaves problem
    // empty; an existing but unreadable or oversized file is a problem.
    state.present = os::exists(state.path);
    if (state.present) state.problem = state.path + " cannot be used: " + bytes.error();
    return state;
  }
  state.present = true;
  auto config = read_config_text(*bytes);
  // A usable file leaves problem unset and missing_keys empty.
  if (config) return state;
  state.problem = state.path + " cannot be used: " + config.error();
  // Parsed a second time just to list lacking keys; text that is not a JSON object gets a problem
  // but no missing_keys.
  if (const auto j = text::parse_json(*bytes); !j.is_discarded() && j.is_object()) {
    for (const char* key : {"api_base", "supabase_url", "supabase_anon_key"}) {
      if (!text::field<std::string>(j, key)) state.missing_keys.emplace_back(key);
    }
  }
  return state;
}

std::optional<std::string> config_file_problem(const os::Env& env) { return config_file_state(env).problem; }

std::vector<std::string> endpoint_problems(const os::Env& env) {
  const auto file = config_file_state(env);
  const bool file_used = file.present && !file.problem;
  const auto source = [&](std::string_view variable, std::string_view key) {
    // Names the variable only when pick would have preferred it, using the same non-empty test.
    if (non_empty(env, variable)) return std::string(variable);
    if (file_used) return "\"" + std::string(key) + "\" in " + file.path;
    return std::string("the built-in default");
  };
  const Config config = load_config(env);
  // settings[0] must stay the API base: the console label below names its source. The anon key is
  // not an address and is not checked.
  const std::pair<std::string, const std::string*> settings[] = {
      {source("VELMIR_API_BASE", "api_base"), &config.api_base},
      {source("VELMIR_SUPABASE_URL", "supabase_url"), &config.supabase_url},
  };
  std::vector<std::string> problems;
  const auto check = [&](const std::string& name, const std::string& url) {
    if (os::cleartext_allowed(url)) return;
    problems.push_back(name + " is " + printable_address(url) +
                       ": plain http:// is allowed only for this computer (localhost, 127.0.0.1, ::1); use https://");
  };
  for (const auto& [name, url] : settings) check(name, *url);
  const auto console_set = env.get("VELMIR_CONSOLE_URL");
  // Unlike non_empty, a whitespace-only console variable counts as unset here, so the label then
  // credits the API base.
  check(console_set && !text::trim(*console_set).empty()
            ? std::string("VELMIR_CONSOLE_URL")
            : "the console address (derived from " + settings[0].first + ")",
        console_base_url(env));
  return problems;
}

std::expected<Config, std::string> load_config_checked(const os::Env& env) {
  const std::string path = config_path(env);
  Config file;
  // One read serves both the check and the values, so a file rewritten in between cannot yield a
  // mix.
  if (const auto bytes = os::read_file(path, kMaxConfigFileBytes)) {
    auto parsed = read_config_text(*bytes);
    if (!parsed) return std::unexpected(path + " cannot be used: " + parsed.error());
    file = std::move(*parsed);
  } else if (os::exists(path)) {
    // A missing file is not an error: the values come from the environment and defaults.
    return std::unexpected(path + " cannot be used: " + bytes.error());
  }
  return Config{
      pick(env, "VELMIR_API_BASE", file.api_base, DEFAULT_API_BASE),
      pick(env, "VELMIR_SUPABASE_URL", file.supabase_url, DEFAULT_SUPABASE_URL),
      pick(env, "VELMIR_SUPABASE_ANON_KEY", file.supabase_anon_key, DEFAULT_SUPABASE_ANON_KEY),
  };
}

Config load_config(const os::Env& env) {
  Config file;
  // Any read or parse failure leaves every file field empty, so pick falls back per field.
  if (const auto bytes = os::read_file(config_path(env), kMaxConfigFileBytes)) {
    if (auto parsed = parse_config_file(*bytes)) file = std::move(*parsed);
  }
  return Config{
      pick(env, "VELMIR_API_BASE", file.api_base, DEFAULT_API_BASE),
      pick(env, "VELMIR_SUPABASE_URL", file.supabase_url, DEFAULT_SUPABASE_URL),
      pick(env, "VELMIR_SUPABASE_ANON_KEY", file.supabase_anon_key, DEFAULT_SUPABASE_ANON_KEY),
  };
}

std::expected<void, std::string> save_config(const Config& config, const os::Env& env) {
  const std::string dir = data_dir(env);
  // The folder may not exist yet on first save.
  if (auto made = os::create_directories(dir); !made) {
    return std::unexpected("create " + dir + ": " + made.error());
  }
  const std::string path = os::join_path(dir, kConfigFile);
  if (auto written = os::write_file_atomic(path, config_file_text(config)); !written) {
    return std::unexpected("write " + path + ": " + written.error());
  }
  return {};
}

std::string printable_address(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t host_start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto host_end = url.find_first_of("/?#", host_start);
  const std::string_view authority = url.substr(host_start, host_end == std::string_view::npos ? std::string_view::npos
                                                                                                 : host_end - host_start);
  const auto at = authority.rfind('@');
  // No user information: the address is only escaped.
  if (at == std::string_view::npos) return text::escape_controls(url);
  std::string shown(url.substr(0, host_start));
  shown += "***";
  shown += url.substr(host_start + at);
  return text::escape_controls(shown);
}

}  // namespace velmir::storage
