// velmir-check verdict: what a tenant policy decides, before it is published.
#include <nlohmann/json.hpp>

#include "check/commands.h"
#include "check/json_line.h"
#include "judgement/policy.h"
#include "os/files.h"

namespace velmir::check {
namespace {

constexpr const char* kUsage =
    "usage: velmir-check verdict --policy FILE DESTINATION...\n"
    "\n"
    "Shows what a tenant policy decides for sends to each destination, the way the\n"
    "agent decides it after fetching the policy. Use it before publishing a policy.\n"
    "\n"
    "FILE is the policy envelope as the backend serves it: a JSON object whose\n"
    "\"tenantBundle\" -> \"content\" object holds the policy, for example\n"
    "\n"
    "  {\"presenceIndicatorEnabled\": true,\n"
    "   \"tenantBundle\": {\"content\": {\n"
    "     \"approved_assistants\": [\"chatgpt\", \"copilot\"],\n"
    "     \"prohibited_assistants\": [\"deepseek\"],\n"
    "     \"rules\": [\n"
    "       {\"type\": \"unapproved_app\", \"severity\": \"warn\",\n"
    "        \"message\": \"Please use ChatGPT Enterprise.\"},\n"
    "       {\"type\": \"unapproved_app\", \"severity\": \"block\", \"tools\": [\"deepseek\"]}]}}}\n"
    "\n"
    "A DESTINATION is how the agent names where a prompt goes: \"ChatGPT\",\n"
    "\"Windows Terminal \u00B7 claude\", \"Chrome \u00B7 https://claude.ai/new\". It is first\n"
    "reduced to a tool name (velmir-check tool shows which). Then:\n"
    "  - the tool is unapproved when \"approved_assistants\" lists names and not\n"
    "    this one, or when \"prohibited_assistants\" lists it (even if it is also\n"
    "    approved); any other tool is allowed;\n"
    "  - a rule applies when its \"type\" is \"unapproved_app\", its \"tools\" (absent:\n"
    "    every tool) holds the tool and its \"except_tools\" do not;\n"
    "  - the applicable rule of heaviest severity decides (block, then warn, then\n"
    "    log and allow; the later rule wins a tie): block gives Block, warn gives\n"
    "    Warn, log and allow give Allow; an unapproved tool that no rule covers is\n"
    "    allowed, so a prohibited list needs a rule to take effect.\n"
    "Warn holds a send back once (the user may send anyway); Block holds it back\n"
    "every time. The rule's \"message\" is shown with both. Names are compared\n"
    "trimmed and lowercased. A rule with another type, an unknown severity, or a\n"
    "\"tools\"/\"except_tools\" value that is not a non-empty list of names is\n"
    "ignored. Web searches (\"... \u00B7 web search\") are never judged.\n"
    "\n"
    "Prints one line per destination:\n"
    "  {\"destination\":...,\"verdict\":\"Allow\"|\"Warn\"|\"Block\",\"tool\":...,\"message\":...}\n"
    "tool and message are null for Allow (message also when the rule has none).\n"
    "Exit status 2 when FILE cannot be read or is not JSON.\n";

int usage_error(Io& io, const std::string& what) {
  io.console.err("velmir-check verdict: " + what + "\n\n" + kUsage);
  return 2;
}

int run_verdict(const Args& rest, Io& io) {
  if (wants_help(rest)) {
    io.console.out(kUsage);
    return 0;
  }
  std::optional<std::string> file;
  Args destinations;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--policy" && !file) {
      if (i + 1 == rest.size()) return usage_error(io, "--policy needs a FILE");
      file = rest[++i];
    } else {
      destinations.push_back(rest[i]);
    }
  }
  if (!file) return usage_error(io, "--policy FILE is required");
  if (destinations.empty()) return usage_error(io, "no DESTINATION given");

  const auto content = os::read_file(*file);
  if (!content) {
    io.console.err("velmir-check verdict: cannot read policy file " + *file + ": " + content.error() + "\n");
    return 2;
  }
  nlohmann::json envelope;
  try {
    envelope = nlohmann::json::parse(*content);
  } catch (const nlohmann::json::exception& e) {  // syntax, and numbers out of a double's range
    io.console.err("velmir-check verdict: policy file " + *file + " is not JSON: " + e.what() + "\n");
    return 2;
  }
  if (!judgement::parse_tenant_policy(envelope)) {
    io.console.err("warning: " + *file +
                   " has no \"tenantBundle\" -> \"content\" object; the agent installs no policy "
                   "and allows every destination\n");
  }
  judgement::PolicyStore policy;
  policy.install(envelope);
  for (const auto& destination : destinations) {
    const auto v = policy.verdict(destination);
    const bool allow = v.kind == judgement::VerdictKind::Allow;
    nlohmann::ordered_json j;
    j["destination"] = destination;
    j["verdict"] = std::string(judgement::verdict_kind_name(v.kind));
    j["tool"] = allow ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.tool);
    j["message"] = allow ? nlohmann::ordered_json(nullptr) : text_or_null(v.message);
    io.console.out(json_line(j));
  }
  return 0;
}

}  // namespace

Subcommand verdict_subcommand() {
  return {"verdict", "what a tenant policy file decides for destinations", run_verdict};
}

}  // namespace velmir::check
