// velmir-check url: what the browser gate makes of address-bar texts.
#include "check/commands.h"
#include "check/per_argument.h"
#include "surfaces/browser_gate.h"

namespace velmir::check {
namespace {

constexpr const char* kUsage =
    "usage: velmir-check url TEXT...\n"
    "\n"
    "For each text as an address bar could show it (with or without a scheme), prints\n"
    "  {\"text\":...,\"ai\":bool,\"shared_artifact\":bool,\"host\":...,\"path\":...,\"query\":...}\n"
    "ai: an AI web application; shared_artifact: a shared artifact or share page.\n"
    "host, path and query are null when the text holds no host (no \".\").\n";

int run_url(const Args& rest, Io& io) {
  return per_argument(rest, io, kUsage, [](const std::string& text) {
    const auto url = surfaces::parse_url(text);
    nlohmann::ordered_json j;
    j["text"] = text;
    j["ai"] = surfaces::is_ai_url(text);
    j["shared_artifact"] = surfaces::is_shared_artifact(text);
    j["host"] = url ? nlohmann::ordered_json(url->host) : nullptr;
    j["path"] = url ? nlohmann::ordered_json(url->path) : nullptr;
    j["query"] = url ? nlohmann::ordered_json(url->query) : nullptr;
    return j;
  });
}

}  // namespace

Subcommand url_subcommand() {
  return {"url", "what the browser gate makes of address-bar texts", run_url};
}

}  // namespace velmir::check
