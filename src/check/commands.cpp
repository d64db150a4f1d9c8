#include "check/commands.h"

namespace velmir::check {

std::vector<Subcommand> all_subcommands() {
  return {
      detect_subcommand(),
      config_subcommand(),
  };
}

}  // namespace velmir::check
