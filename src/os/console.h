// Where output goes. The core writes through a Console it is handed and never picks a
// stream itself; the front ends decide what stands behind it. Also the process's standard
// streams, which StdConsole writes to.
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

// Reads standard input as bytes until it ends or `max_bytes` have come.
std::string read_stdin_all(std::size_t max_bytes);

// The running agent's log layout, set here and nowhere else. An event is a label in a
// 12-column field, a blank and its details; a note under an event starts in column 14,
// with a mark when it has one. Each function returns the whole line, ending in "\n".
enum class Mark { failed, note, result };  // "\u2717", "\u00b7", "\u2192"
std::string event_line(std::string_view label, std::string_view details);
std::string note_line(std::string_view text);
std::string note_line(Mark mark, std::string_view text);

// Normal results go to out(), warnings and errors to err().
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

// The process's standard output and error, through write_stdout and write_stderr.
class StdConsole final : public Console {
 public:
  void out(std::string_view text) override { write_stdout(text); }
  void err(std::string_view text) override { write_stderr(text); }
};

// Collects what is printed; for tests and for callers that post-process output.
class CaptureConsole final : public Console {
 public:
  void out(std::string_view text) override { stdout_text += text; }
  void err(std::string_view text) override { stderr_text += text; }
  std::string stdout_text;
  std::string stderr_text;
};

}  // namespace velmir::os
