#include "check/commands.h"

namespace velmir::check {

std::vector<Subcommand> all_subcommands() {
  return {
      detect_subcommand(),
      config_subcommand(),
      url_subcommand(),
      app_subcommand(),
      tool_subcommand(),
      verdict_subcommand(),
      extension_subcommand(),
      replay_subcommand(),
  };
}

}  // namespace velmir::check
