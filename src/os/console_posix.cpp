/*
 * POSIX streams need no preparation. Bytes go to stdout and stderr unchanged, with a flush after
 * each write.
 */
#include <algorithm>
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

std::string read_stdin_all(std::size_t max_bytes) {
  std::string data;
  char buf[65536];
  std::size_t n;
  // Each read asks for no more than what is left of max_bytes; with 100000, it reads 65536 and
  // then 34464. A zero read (end or error) stops the loop.
  while (data.size() < max_bytes &&
         (n = std::fread(buf, 1, std::min(sizeof buf, max_bytes - data.size()), stdin)) > 0) {
    data.append(buf, n);
  }
  return data;
}

}  // namespace velmir::os
