#include "check/policy_file.h"

#include "judgement/policy.h"
#include "os/files.h"

namespace velmir::check {

std::optional<nlohmann::json> load_policy_envelope(const std::string& file, std::string_view subcommand, Io& io) {
  const std::string prefix = "velmir-check " + std::string(subcommand) + ": ";
  const auto content = os::read_file(file, kMaxInputFileBytes);
  if (!content) {
    io.console.err(prefix + "cannot read policy file " + file + ": " + content.error() + "\n");
    return std::nullopt;
  }
  nlohmann::json envelope;
  try {
    envelope = nlohmann::json::parse(*content);
  } catch (const nlohmann::json::exception& e) {  // syntax, and numbers out of a double's range
    io.console.err(prefix + "policy file " + file + " is not JSON: " + e.what() + "\n");
    return std::nullopt;
  }
  if (!judgement::parse_tenant_policy(envelope)) {
    io.console.err("warning: " + file +
                   " has no \"tenantBundle\" -> \"content\" object; the agent installs no policy "
                   "and allows every destination\n");
  }
  return envelope;
}

void warn_refused_detectors(const judgement::DetectorSet* set, const std::string& file, std::string_view subcommand,
                            Io& io) {
  if (set == nullptr) return;
  for (const auto& r : set->refused()) {
    io.console.err("warning: velmir-check " + std::string(subcommand) + ": " + file + ": " +
                   judgement::describe_refused(r) + "\n");
  }
}

}  // namespace velmir::check
