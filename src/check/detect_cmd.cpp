// velmir-check detect: what the detectors find in a text read from standard input.
#include <nlohmann/json.hpp>

#include "check/commands.h"
#include "check/json_line.h"
#include "judgement/detect.h"
#include "text/unicode.h"

namespace velmir::check {
namespace {

constexpr const char* kUsage =
    "usage: velmir-check detect < TEXT\n"
    "\n"
    "Reads UTF-8 text on standard input and prints what the detectors find:\n"
    "  {\"findings\":[{\"category\":...,\"start\":...,\"end\":...}],\"categories\":[...],\"redacted\":\"...\"}\n"
    "start and end are byte offsets into the input.\n";

int run_detect(const Args& rest, Io& io) {
  if (wants_help(rest)) {
    io.console.out(kUsage);
    return 0;
  }
  if (!rest.empty()) {
    io.console.err("velmir-check detect: unexpected argument \"" + rest[0] + "\"\n\n" + kUsage);
    return 2;
  }
  const std::string input = io.read_stdin();
  if (input.size() > kMaxInputFileBytes) {
    io.console.err("velmir-check detect: read standard input: larger than " + std::to_string(kMaxInputFileBytes) +
                   " bytes\n");
    return 2;
  }
  if (!text::is_valid_utf8(input)) {
    io.console.err("velmir-check detect: standard input is not valid UTF-8\n");
    return 2;
  }
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const auto& f : judgement::scan(input)) {
    findings.push_back({{"category", f.category}, {"start", f.start}, {"end", f.end}});
  }
  nlohmann::ordered_json out;
  out["findings"] = std::move(findings);
  out["categories"] = judgement::categories(input);
  out["redacted"] = judgement::redact(input);
  io.console.out(json_line(out));
  return 0;
}

}  // namespace

Subcommand detect_subcommand() {
  return {"detect", "what the detectors find in the text on standard input", run_detect};
}

}  // namespace velmir::check
