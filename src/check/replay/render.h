// The two forms `velmir-check replay` prints its records in.
#pragma once

#include <optional>
#include <string>

#include "check/replay/engine.h"

namespace velmir::check::replay {

// One compact JSON object, without a line break.
std::string replay_json(const ReplayRecord& record);
// The readable form: console lines as printed, the rest as short "> " lines; none for
// records the readable form leaves out (keys let through, hiding a notice already gone).
std::optional<std::string> replay_readable(const ReplayRecord& record);

}  // namespace velmir::check::replay
