// Where commands print. Normal results go to out(), warnings and errors to err().
#pragma once

#include <string>
#include <string_view>

namespace velmir::shell {

class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

// Writes to the process's standard output and error (through the OS port, so that a
// Windows console shows UTF-8 correctly and a pipe or file receives the bytes unchanged).
class StdConsole final : public Console {
 public:
  void out(std::string_view text) override;
  void err(std::string_view text) override;
};

// Collects what a command prints; for tests and for callers that post-process output.
class CaptureConsole final : public Console {
 public:
  void out(std::string_view text) override { stdout_text += text; }
  void err(std::string_view text) override { stderr_text += text; }
  std::string stdout_text;
  std::string stderr_text;
};

}  // namespace velmir::shell
