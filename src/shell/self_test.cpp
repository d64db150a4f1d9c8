/*
 * Turns sample tables into SelfTestCase rows and prints them in fixed columns. The detector test
 * compares category lists formatted by format_name_list, and the URL test compares is_ai_url's
 * booleans as the words true and false. print_self_test then counts the failures into the exit
 * status.
 */
#include "shell/self_test.h"

#include "judgement/detect.h"
#include "surfaces/browser_gate.h"
#include "text/unicode.h"

namespace velmir::shell {

int print_self_test(const std::vector<SelfTestCase>& cases, SelfTestLayout layout, os::Console& console) {
  std::size_t failures = 0;
  for (const auto& c : cases) {
    if (!c.passed) ++failures;
    std::string line = c.passed ? "PASS" : "FAIL";
    line += "  ";
    // Long inputs are cut to the column and short ones padded, so the expected column lines up;
    // the detector layout gives the expected column a width of 0.
    line += text::pad_right(text::truncate_for_column(c.text, layout.text_width), layout.text_width);
    line += "  expected ";
    line += text::pad_right(c.expected, layout.expected_width);
    line += "  got ";
    line += c.got;
    line += '\n';
    console.out(line);
  }
  console.out("\n" + std::to_string(cases.size()) + " case(s), " + std::to_string(failures) + " failure(s)\n");
  return failures > 0 ? 1 : 0;
}

std::string format_name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    // Names are quoted as they stand, without escaping, so a name holding a quote prints it raw.
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

int run_detector_self_test(os::Console& console) {
  std::vector<SelfTestCase> cases;
  for (const auto& sample : judgement::detector_samples()) {
    const auto got = judgement::categories(sample.text);
    cases.push_back({std::string(sample.text), format_name_list(sample.expected), format_name_list(got),
                     got == sample.expected});
  }
  return print_self_test(cases, {45, 0}, console);
}

int run_url_self_test(os::Console& console) {
  auto word = [](bool b) { return std::string(b ? "true" : "false"); };
  std::vector<SelfTestCase> cases;
  for (const auto& sample : surfaces::URL_SAMPLES) {
    const bool got = surfaces::is_ai_url(sample.text);
    cases.push_back({std::string(sample.text), word(sample.expected), word(got), got == sample.expected});
  }
  return print_self_test(cases, {48, 5}, console);
}

}  // namespace velmir::shell
