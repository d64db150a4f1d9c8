// The running process: its arguments and its own executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmir::os {

// The arguments without the program path, as UTF-8. On Windows they come from the wide
// command line (argv is in the ANSI code page there and would lose characters).
std::vector<std::string> command_line_args(int argc, char** argv);

// Full path of this executable, when it can be determined.
std::optional<std::string> executable_path();

std::uint32_t current_process_id() noexcept;

// When the process `pid` started, in the system's own units (a process id reused by a
// later process gives another value); nothing when no such process runs now or it cannot
// be asked. With the id it names one process run.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

// Names the calling thread for debuggers and process viewers; best effort.
void set_current_thread_name(const std::string& name) noexcept;

}  // namespace velmir::os
