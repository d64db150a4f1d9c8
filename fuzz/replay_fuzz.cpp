// Any velmir-check replay script: it is refused with a message that names its line and
// holds no raw control character, or it replays the same way every time, each record
// writing to one JSON object and each input record naming a line the script has.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check/replay/engine.h"
#include "check/replay/render.h"
#include "check/replay/script.h"

namespace {

using namespace velmir::check::replay;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool has_controls(std::string_view s) {
  for (const unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void check_error(std::string_view error) {
  check(error.starts_with("line ") || error == "the script is not valid UTF-8", "an error names its line");
  check(!has_controls(error), "script text in an error is escaped");
}

// Every record as JSON, and the error the replay stopped at (empty when it ran through).
std::vector<std::string> replay(const std::vector<ScriptEvent>& events, const ReplayOptions& options,
                                std::string& error) {
  std::vector<std::string> out;
  auto done = run_replay(events, options, [&](const ReplayRecord& r) {
    out.push_back(replay_json(r));
    (void)replay_readable(r);
  });
  error = done ? std::string() : done.error();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // long scripts replay slowly and find nothing short ones do not
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  const auto events = parse_replay_script(script);
  if (!events) {
    check_error(events.error());
    return 0;
  }
  std::set<int> lines;
  int previous = 0;
  for (const auto& e : *events) {
    check(e.line > previous, "events in line order");
    check(!e.command.empty() && e.command.find(' ') == std::string::npos, "a command is one word");
    previous = e.line;
    lines.insert(e.line);
  }

  ReplayOptions options;
  options.auto_redact = size % 2 == 1;
  options.verbose = true;
  std::string error;
  const auto records = replay(*events, options, error);
  if (!error.empty()) check_error(error);
  for (const auto& line : records) {
    const auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    check(j.is_object() && j.contains("kind"), "a record is one JSON object");
    if (j["kind"] == "input") check(lines.contains(j["line"].get<int>()), "an input record names a script line");
  }

  std::string again_error;
  check(replay(*events, options, again_error) == records && again_error == error, "a replay is repeatable");
  return 0;
}
