// The built-in self-tests ("--test", "--test-urls"): one table-driven driver that prints
// a PASS/FAIL line per case and a closing count.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "os/console.h"

namespace velmir::shell {

struct SelfTestCase {
  std::string text;      // the input, shortened and padded to the text column
  std::string expected;  // already formatted
  std::string got;       // already formatted
  bool passed = false;
};

struct SelfTestLayout {
  std::size_t text_width;      // 45 for the detectors, 48 for URLs
  std::size_t expected_width;  // the expected value is padded to this many characters
};

// Prints every case and the closing line; returns the exit status (1 when any failed).
int print_self_test(const std::vector<SelfTestCase>& cases, SelfTestLayout layout, os::Console& console);

// ["a", "b"] as the self-test prints a list of names; [] when empty.
std::string format_name_list(const std::vector<std::string>& names);

// "--test": the detectors' category lists for the built-in samples.
int run_detector_self_test(os::Console& console);

// "--test-urls": the browser gate's verdicts for the built-in addresses.
int run_url_self_test(os::Console& console);

}  // namespace velmir::shell
