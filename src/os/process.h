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

// Names the calling thread for debuggers and process viewers; best effort.
void set_current_thread_name(const std::string& name) noexcept;

}  // namespace velmir::os
