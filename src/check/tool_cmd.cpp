// velmir-check tool: the tool name a destination label is judged under.
#include "check/commands.h"
#include "check/per_argument.h"
#include "judgement/policy.h"

namespace velmir::check {
namespace {

constexpr const char* kUsage =
    "usage: velmir-check tool DESTINATION...\n"
    "\n"
    "For each destination label (\"ChatGPT\", \"Windows Terminal \u00B7 claude\",\n"
    "\"Chrome \u00B7 https://claude.ai/new\") prints the tool name that tenant policies\n"
    "use for it:\n"
    "  {\"destination\":...,\"tool\":...}\n";

int run_tool(const Args& rest, Io& io) {
  return per_argument(rest, io, kUsage, [](const std::string& destination) {
    nlohmann::ordered_json j;
    j["destination"] = destination;
    j["tool"] = judgement::canonical_tool(destination);
    return j;
  });
}

}  // namespace

Subcommand tool_subcommand() {
  return {"tool", "the tool name a destination is judged under", run_tool};
}

}  // namespace velmir::check
