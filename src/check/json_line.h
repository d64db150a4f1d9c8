// One compact JSON object per line, as every velmir-check subcommand prints. Texts that
// are not valid UTF-8 (possible in POSIX arguments) print with U+FFFD in their place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmir::check {

inline std::string json_line(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The text, or null when there is none.
inline nlohmann::ordered_json text_or_null(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

// "--help"/"-h" as the first argument.
inline bool wants_help(const std::vector<std::string>& rest) {
  return !rest.empty() && (rest[0] == "--help" || rest[0] == "-h");
}

}  // namespace velmir::check
