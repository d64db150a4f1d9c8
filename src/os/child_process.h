// Child programs run to completion: one way to build their command line, and (on Windows)
// one way to start them, collect what they print and bound how long they may take.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::os {

// One argument as CommandLineToArgvW and the Microsoft C runtime read it back: as it is
// when it is not empty and holds no blank, tab, newline or quote; otherwise in quotes,
// with each quote escaped and the backslashes before a quote or before the closing quote
// doubled (elsewhere a backslash stands for itself).
std::string quote_argument(std::string_view arg);

// The program and its arguments as one command line. The program is quoted the same way,
// which suits every path (a path holds no quote).
std::string command_line(std::string_view program, const std::vector<std::string>& args);

#if defined(_WIN32)

// How a child program ended and what it printed.
struct ProcessRun {
  std::uint32_t exit_code = 0;
  // It was still running at the time limit and was ended: exit_code is then the one it
  // was ended with (1), and the outputs hold what it printed until then.
  bool timed_out = false;
  std::string standard_output;
  std::string standard_error;
};

// Starts `program` (a full path) with `arguments`, without a console window, with NUL
// as its standard input, and collects both of its outputs while it runs, so that neither
// can fill up and stall it. A program still running after `time_limit` is ended. Only a
// program that cannot be started is an error: the system's text for why.
std::expected<ProcessRun, std::string> run_process(std::string_view program,
                                                   const std::vector<std::string>& arguments,
                                                   std::chrono::milliseconds time_limit);

#endif

}  // namespace velmir::os
