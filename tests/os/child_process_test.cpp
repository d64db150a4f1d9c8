#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "os/child_process.h"

namespace velmir::os {
namespace {

// What CommandLineToArgvW makes of a command line, for the cases quote_argument produces
// (quotes, backslash runs, blanks): the reference the quoting must round-trip through.
// The Win32 tests beside this one check the same against the system's own parser.
std::vector<std::string> split_like_windows(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool in_quotes = false;
    while (i < line.size() && (in_quotes || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          in_quotes = !in_quotes;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (in_quotes || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(QuoteArgument, QuotesOnlyWhatNeedsItAndDoublesBackslashesOnlyBeforeAQuote) {
  struct Case {
    std::string_view arg;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},    // backslashes without a quote stay single
      {"trailing\\", "trailing\\"},                  // not quoted, so nothing to protect
      {"", "\"\""},                                  // an empty argument still counts
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"C:\\dir with blank\\", "\"C:\\dir with blank\\\\\""},  // trailing run doubled before the closing quote
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},                  // one backslash before a quote: 2 + 1
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},            // two before a quote: 4 + 1
      {"\"C:\\a b\\Velmir.exe\"", "\"\\\"C:\\a b\\Velmir.exe\\\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(split_like_windows(quote_argument(c.arg)), std::vector<std::string>{std::string(c.arg)}) << c.arg;
  }
}

TEST(QuoteArgument, ArgumentsSurviveTheCommandLine) {
  const std::vector<std::string> args = {
      "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "\"C:\\Users\\Ana Maria\\Velmir.exe\"",
      "", "trailing\\", "C:\\dir with blank\\", "a\\\\\"b", "tab\there", "50% & ^x"};
  auto all = args;
  all.insert(all.begin(), "C:\\Program Files\\reg.exe");
  EXPECT_EQ(split_like_windows(command_line("C:\\Program Files\\reg.exe", args)), all);
}

}  // namespace
}  // namespace velmir::os
