#include "check/per_argument.h"

#include "check/json_line.h"

namespace velmir::check {

int per_argument(const Args& rest, Io& io, const char* usage,
                 const std::function<nlohmann::ordered_json(const std::string&)>& line) {
  if (wants_help(rest)) {
    io.console.out(usage);
    return 0;
  }
  if (rest.empty()) {
    io.console.err(usage);
    return 2;
  }
  for (const auto& arg : rest) io.console.out(json_line(line(arg)));
  return 0;
}

}  // namespace velmir::check
