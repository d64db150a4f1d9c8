#include "storage/switches.h"

#include <algorithm>
#include <array>
#include <optional>

#include "os/http.h"
#include "storage/config.h"
#include "storage/defaults.h"
#include "text/unicode.h"

namespace velmir::storage {


namespace {

// The variable's value with ASCII letters lowercased and nothing else changed.
std::optional<std::string> switch_word(const os::Env& env, std::string_view name) {
  auto v = env.get(name);
  if (!v) return std::nullopt;
  return text::to_lower_ascii(*v);
}

constexpr std::array<std::string_view, 4> kYes = {"1", "on", "yes", "true"};
constexpr std::array<std::string_view, 4> kNo = {"0", "no", "off", "false"};

bool is_any(const std::optional<std::string>& word, const std::array<std::string_view, 4>& words) {
  return word && std::find(words.begin(), words.end(), *word) != words.end();
}

// A decimal port in 16 bits with an optional leading "+".
std::optional<unsigned> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return value;
}

// The console that goes with an API base: on this computer the development layout (the
// console on the port after the API's), anywhere else the API's own origin. The rule once
// applied to every host sent an organisation whose API listens on an explicit port to a
// console on the next port, which nothing serves.
std::optional<std::string> console_from_api_base(std::string_view api_base) {
  const auto scheme = api_base.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const auto authority_end = api_base.find_first_of("/?#", scheme + 3);
  const std::string_view origin = api_base.substr(0, authority_end);
  const std::string_view authority = origin.substr(scheme + 3);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  // The port follows the last ":" unless that ":" sits inside an IPv6 literal's brackets.
  const auto colon = authority.rfind(':');
  const bool has_port = colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
  if (!os::loopback_host(api_base) || !has_port) return std::string(origin);
  const auto port = parse_port(authority.substr(colon + 1));
  if (!port || *port == 65535) return std::string(origin);
  return std::string(origin.substr(0, scheme + 3 + colon)) + ":" + std::to_string(*port + 1);
}

}  // namespace

std::string_view block_action_name(BlockAction action) {
  switch (action) {
    case BlockAction::OverrideOnly:
      return "OverrideOnly";
    case BlockAction::RedactOnly:
      return "RedactOnly";
    case BlockAction::Both:
      break;
  }
  return "Both";
}

BlockAction block_action(const os::Env& env) {
  const auto word = switch_word(env, "VELMIR_BLOCK_ACTION");
  if (word == "override") return BlockAction::OverrideOnly;
  if (word == "redact") return BlockAction::RedactOnly;
  return BlockAction::Both;
}

bool auto_redact_switch(const os::Env& env) { return is_any(switch_word(env, "VELMIR_AUTO_REDACT"), kYes); }

bool presence_indicator_enabled(const os::Env& env, bool policy_setting) {
  const auto word = switch_word(env, "VELMIR_PRESENCE_INDICATOR");
  if (is_any(word, kYes)) return true;
  if (is_any(word, kNo)) return false;
  return policy_setting;
}

std::string console_base_url(const os::Env& env) {
  if (const auto url = env.get("VELMIR_CONSOLE_URL")) {
    const auto trimmed = text::trim(*url);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  // The API base in effect, from the environment or config.json: a console derived from the
  // environment alone sent an organisation that deployed config.json to the hosted console.
  const std::string api = load_config(env).api_base;
  if (api == DEFAULT_API_BASE) return std::string(DEFAULT_CONSOLE_URL);
  return console_from_api_base(api).value_or(std::string(DEFAULT_CONSOLE_URL));
}

}  // namespace velmir::storage
