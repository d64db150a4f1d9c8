// velmir-check app: what the catalog makes of program names.
#include "check/commands.h"
#include "check/per_argument.h"
#include "surfaces/catalog.h"

namespace velmir::check {
namespace {

constexpr const char* kUsage =
    "usage: velmir-check app NAME...\n"
    "\n"
    "For each executable file name (\"chrome.exe\", \"claude\") prints\n"
    "  {\"name\":...,\"display\":...,\"watch\":...,\"ai_cli\":bool,\"normalized\":...}\n"
    "display and watch (Always, IfAITabActive, IfAIProcessRunning, IfAIPaneFocused) are\n"
    "null when the program is not catalogued; ai_cli tells whether it counts as an AI\n"
    "command-line tool in a terminal, by its normalized name.\n";

int run_app(const Args& rest, Io& io) {
  return per_argument(rest, io, kUsage, [](const std::string& name) {
    const surfaces::Surface* s = surfaces::lookup_surface(name);
    nlohmann::ordered_json j;
    j["name"] = name;
    j["display"] = s ? nlohmann::ordered_json(std::string(s->display_name)) : nullptr;
    j["watch"] = s ? nlohmann::ordered_json(std::string(surfaces::watch_when_name(s->watch))) : nullptr;
    j["ai_cli"] = surfaces::is_ai_cli(name);
    j["normalized"] = surfaces::normalize_program_name(name);
    return j;
  });
}

}  // namespace

Subcommand app_subcommand() {
  return {"app", "what the catalog makes of program names", run_app};
}

}  // namespace velmir::check
