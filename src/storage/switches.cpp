#include "storage/switches.h"

#include <algorithm>
#include <array>
#include <optional>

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

std::optional<std::string> console_from_api_base(std::string_view api_base) {
  const auto api = api_base.find("/api");
  const std::string_view head = api == std::string_view::npos ? api_base : api_base.substr(0, api);
  const auto colon = head.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(head.substr(colon + 1));
  if (!port) return std::nullopt;
  return std::string(head.substr(0, colon)) + ":" + std::to_string(*port + 1);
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
  if (const auto api = env.get("VELMIR_API_BASE")) {
    if (auto derived = console_from_api_base(*api)) return *derived;
  }
  return std::string(DEFAULT_CONSOLE_URL);
}

}  // namespace velmir::storage
