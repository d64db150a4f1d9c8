#include "check/check.h"

#include "check/commands.h"

namespace velmir::check {

const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> all = all_subcommands();
  return all;
}

std::string check_usage() {
  std::string t =
      "velmir-check \u2014 what the Velmir agent would decide, without running it\n"
      "\n"
      "USAGE:\n"
      "  velmir-check <SUBCOMMAND> [ARGS]\n"
      "  velmir-check <SUBCOMMAND> --help\n"
      "\n"
      "SUBCOMMANDS:\n";
  for (const auto& s : subcommands()) {
    std::string name = s.name;
    name.resize(name.size() < 12 ? 12 : name.size(), ' ');
    t += "  " + name + "  " + s.summary + "\n";
  }
  t += "\nEach subcommand prints compact JSON on standard output, one object per line.\n"
       "Exit status: 0 when the subcommand ran; 1 when config finds a configuration the\n"
       "agent cannot use; 2 for wrong usage, or an input (argument, file, standard input)\n"
       "that cannot be read or understood.\n";
  return t;
}

int run_check(const Args& args, Io& io) {
  if (args.empty()) {
    io.console.err(check_usage());
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    io.console.out(check_usage());
    return 0;
  }
  for (const auto& s : subcommands()) {
    if (args[0] == s.name) return s.run(Args(args.begin() + 1, args.end()), io);
  }
  io.console.err("velmir-check: unknown subcommand \"" + args[0] + "\"\n\n" + check_usage());
  return 2;
}

}  // namespace velmir::check
