// velmir-check extension: whether the organisation's browser extension covers a browser.
#include "check/commands.h"
#include "check/per_argument.h"
#include "os/env.h"
#include "surfaces/extensions.h"

namespace velmir::check {
namespace {

constexpr const char* kUsage =
    "usage: velmir-check extension EXE...\n"
    "\n"
    "For each browser executable (\"chrome.exe\", \"msedge.exe\", ...) reads the\n"
    "browser's profiles under LOCALAPPDATA as the agent does and prints\n"
    "  {\"exe\":...,\"installed\":bool,\"extension\":bool}\n"
    "installed: the browser's user-data folder exists; extension: the organisation's\n"
    "extension is enabled in one of its profiles, so the agent leaves AI tabs to it.\n";

int run_extension(const Args& rest, Io& io) {
  const os::Env& env = os::process_env();
  auto& files = surfaces::system_profile_files();
  return per_argument(rest, io, kUsage, [&](const std::string& exe) {
    nlohmann::ordered_json j;
    j["exe"] = exe;
    j["installed"] = surfaces::browser_installed(exe, env, files);
    j["extension"] = surfaces::extension_in_profiles(exe, env, files);
    return j;
  });
}

}  // namespace

Subcommand extension_subcommand() {
  return {"extension", "whether the organisation's browser extension covers a browser",
          run_extension};
}

}  // namespace velmir::check
