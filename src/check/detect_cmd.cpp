// velmir-check detect: what the detectors find in a text read from standard input.
#include <algorithm>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "check/commands.h"
#include "check/json_line.h"
#include "check/policy_file.h"
#include "judgement/detectors.h"
#include "judgement/detect.h"
#include "text/unicode.h"

namespace velmir::check {
namespace {

constexpr const char* kUsage =
    "usage: velmir-check detect [--policy FILE] < TEXT\n"
    "\n"
    "Reads UTF-8 text on standard input and prints what the detectors find:\n"
    "  {\"findings\":[{\"category\":...,\"start\":...,\"end\":...}],\"categories\":[...],\"redacted\":\"...\"}\n"
    "start and end are byte offsets into the input.\n"
    "\n"
    "With --policy FILE (a policy distribution document), the tenant bundle's own detectors\n"
    "are judged beside the built-in three, as the agent would: each finding carries its\n"
    "\"action\" (block: held back and redacted; log: only reported), \"categories\" are the ones\n"
    "a send is held back for, \"reported\" every category a report records, and\n"
    "\"detectors\" what the agent would install and refuse (refused ones are also warned\n"
    "about on standard error).\n";

int run_detect(const Args& rest, Io& io) {
  if (wants_help(rest)) {
    io.console.out(kUsage);
    return 0;
  }
  std::optional<std::string> policy_file;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--policy" && i + 1 < rest.size() && !policy_file) {
      policy_file = rest[++i];
      continue;
    }
    io.console.err("velmir-check detect: unexpected argument \"" + rest[i] + "\"\n\n" + kUsage);
    return 2;
  }
  std::shared_ptr<const judgement::DetectorSet> detectors;
  if (policy_file) {
    const auto envelope = load_policy_envelope(*policy_file, "detect", io);
    if (!envelope) return 2;
    detectors = judgement::compile_envelope_detectors(*envelope);
    warn_refused_detectors(detectors.get(), *policy_file, "detect", io);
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
  nlohmann::ordered_json out;
  if (!policy_file) {
    for (const auto& f : judgement::scan(input, nullptr)) {
      findings.push_back({{"category", f.category}, {"start", f.start}, {"end", f.end}});
    }
    out["findings"] = std::move(findings);
    out["categories"] = judgement::categories(input, nullptr);
    out["redacted"] = judgement::redact(input, nullptr);
    io.console.out(json_line(out));
    return 0;
  }
  const auto held = judgement::scan(input, detectors.get());
  for (const auto& f : judgement::scan_all(input, detectors.get())) {
    const bool blocks = std::find(held.begin(), held.end(), f) != held.end();
    findings.push_back({{"category", f.category}, {"start", f.start}, {"end", f.end}, {"action", blocks ? "block" : "log"}});
  }
  out["findings"] = std::move(findings);
  out["categories"] = judgement::categories(input, detectors.get());
  out["reported"] = judgement::reported_categories(input, detectors.get());
  out["redacted"] = judgement::redact(input, detectors.get());
  nlohmann::ordered_json installed = nlohmann::ordered_json::array(), refused = nlohmann::ordered_json::array();
  if (detectors) {
    for (const auto& d : detectors->installed()) {
      installed.push_back({{"category", d.category},
                           {"action", d.action == judgement::DetectorAction::Log ? "log" : "block"},
                           {"kind", d.kind}});
    }
    for (const auto& r : detectors->refused()) {
      refused.push_back({{"index", r.index}, {"category", r.category}, {"reason", r.reason}});
    }
  }
  out["detectors"] = {{"installed", std::move(installed)}, {"refused", std::move(refused)}};
  io.console.out(json_line(out));
  return 0;
}

}  // namespace

Subcommand detect_subcommand() {
  return {"detect", "what the detectors find in the text on standard input", run_detect};
}

}  // namespace velmir::check
