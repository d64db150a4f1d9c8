// Standard streams of the process.
#pragma once

#include <string>
#include <string_view>

namespace velmir::os {

// Makes standard output and error usable. Streams that already have a handle (a pipe,
// a file or a console inherited at start) are kept; when `attach_parent` is set, the
// ones that have none are connected to the parent process's console, if it has one.
// Consoles are switched to UTF-8 output. Never fails: without a console output is lost.
void prepare_standard_streams(bool attach_parent) noexcept;

// Write UTF-8 text and flush. To a console the text goes as UTF-16 so that every
// character shows; to a pipe or a file the bytes go unchanged.
void write_stdout(std::string_view text) noexcept;
void write_stderr(std::string_view text) noexcept;

// Reads all of standard input as bytes.
std::string read_stdin_all();

}  // namespace velmir::os
