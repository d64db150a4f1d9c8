// The tenant-policy envelope a subcommand is given with --policy FILE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "check/check.h"
#include "judgement/detectors.h"
#include <nlohmann/json.hpp>

namespace velmir::check {

// Reads and parses FILE. When it cannot be read or is not JSON, says why on standard error
// (prefixed "velmir-check SUBCOMMAND: ") and returns nothing: the caller exits 2. A document
// without a tenant bundle is returned with a warning, since the agent would take it too and
// allow every destination.
std::optional<nlohmann::json> load_policy_envelope(const std::string& file, std::string_view subcommand, Io& io);

// One warning line on standard error for each detector of the policy that the agent would
// refuse, so that an admin sees it before publishing.
void warn_refused_detectors(const judgement::DetectorSet* set, const std::string& file, std::string_view subcommand,
                            Io& io);

}  // namespace velmir::check
