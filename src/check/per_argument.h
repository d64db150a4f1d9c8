// The shape most velmir-check subcommands share: "--help" prints the usage and succeeds,
// no argument prints it as an error (exit 2), otherwise one JSON line per argument.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "check/check.h"

namespace velmir::check {

int per_argument(const Args& rest, Io& io, const char* usage,
                 const std::function<nlohmann::ordered_json(const std::string&)>& line);

}  // namespace velmir::check
