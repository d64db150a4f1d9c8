#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "os/console.h"

namespace velmir::os {

void prepare_standard_streams(bool) noexcept {}

void write_stdout(std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_stderr(std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string read_stdin_all() {
  std::string data;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.append(buf, n);
  return data;
}

}  // namespace velmir::os
