// velmir-check: what the agent would decide, for admins, support staff and tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os/console.h"

namespace velmir::check {

using Args = std::vector<std::string>;

struct Io {
  os::Console& console;
  std::function<std::string()> read_stdin;  // all of standard input
};

struct Subcommand {
  const char* name;
  const char* summary;  // one line for --help
  std::function<int(const Args& rest, Io& io)> run;
};

// Every subcommand, in the order --help lists them.
const std::vector<Subcommand>& subcommands();

// Entry point: args without the program path. Exit 0 on success, 2 on wrong usage or
// bad input, 1 on other failures.
int run_check(const Args& args, Io& io);

std::string check_usage();

}  // namespace velmir::check
