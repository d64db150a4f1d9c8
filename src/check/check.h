// velmir-check: what the agent would decide, for admins, support staff and tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os/console.h"

namespace velmir::check {

using Args = std::vector<std::string>;

// Policy files and scripts given on the command line are read whole up to this size.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{16} << 20;

struct Io {
  os::Console& console;
  // Standard input, up to kMaxInputFileBytes + 1 bytes (one more tells that it goes on).
  std::function<std::string()> read_stdin;
};

struct Subcommand {
  const char* name;
  const char* summary;  // one line for --help
  std::function<int(const Args& rest, Io& io)> run;
};

// Every subcommand, in the order --help lists them.
const std::vector<Subcommand>& subcommands();

// Entry point: args without the program path. Exit 0 when the subcommand ran, 2 for wrong
// usage or an input that cannot be read or understood (the rule check_usage states).
int run_check(const Args& args, Io& io);

std::string check_usage();

}  // namespace velmir::check
