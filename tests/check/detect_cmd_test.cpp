#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "check/check.h"

namespace velmir::check {
namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

Result run_in_process(const Args& args, const std::string& input) {
  os::CaptureConsole console;
  Io io{console, [&] { return input; }};
  Result r;
  r.status = run_check(args, io);
  r.out = console.stdout_text;
  r.err = console.stderr_text;
  return r;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the built program with `input` on its standard input (under Wine in the win64
// build, through cmd.exe redirection). Paths in the build tree hold no blanks.
Result run_program(const std::string& args, const std::string& input) {
  std::string bin = VELMIR_TEST_BIN;
#ifdef _WIN32
  for (char& c : bin) {
    if (c == '/') c = '\\';
  }
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  const std::string in = bin + sep + "detect_cmd_in.txt", out = bin + sep + "detect_cmd_out.txt",
                    err = bin + sep + "detect_cmd_err.txt";
  std::ofstream(in, std::ios::binary) << input;
  const std::string cmd = bin + sep + "bin" + sep + "velmir-check" + VELMIR_EXE_SUFFIX + " " + args + " <" + in +
                          " >" + out + " 2>" + err;
  Result r;
  r.status = std::system(cmd.c_str());
#ifndef _WIN32
  r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
#endif
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

struct Case {
  const char* name;
  std::string input;
  int status;
  std::string out;
  std::string err;
};

std::vector<Case> cases() {
  return {
      {"nothing found", "write me a poem about the sea", 0,
       R"({"findings":[],"categories":[],"redacted":"write me a poem about the sea"})" "\n", ""},
      {"empty input", "", 0, R"({"findings":[],"categories":[],"redacted":""})" "\n", ""},
      {"all three, in detector order",
       "key sk-abcdefghijklmnopqrstuvwxyz012345\ncard 4111 1111 1111 1111, ssn 123-45-6789 \"\xC3\xA9\"", 0,
       R"({"findings":[{"category":"ssn","start":70,"end":81},)"
       R"({"category":"credit_card","start":45,"end":64},{"category":"api_key","start":4,"end":39}],)"
       R"("categories":["api_key","credit_card","ssn"],)"
       R"("redacted":"key [REDACTED]\ncard [REDACTED], ssn [REDACTED] \")" "\xC3\xA9" R"(\""})" "\n",
       ""},
      {"invalid UTF-8", "123-45-6789 \xFF\xFE", 2, "", "velmir-check detect: standard input is not valid UTF-8\n"},
  };
}

TEST(DetectCommand, PrintsOneJsonObjectOrRefusesInvalidText) {
  for (const auto& c : cases()) {
    const Result r = run_in_process({"detect"}, c.input);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(DetectCommand, HelpAndWrongUsage) {
  const Result help = run_in_process({"detect", "--help"}, "123-45-6789");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: velmir-check detect [--policy FILE] < TEXT\n", 0), 0u);
  EXPECT_EQ(help.err, "");

  const Result extra = run_in_process({"detect", "file.txt"}, "");
  EXPECT_EQ(extra.status, 2);
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(extra.err.rfind("velmir-check detect: unexpected argument \"file.txt\"\n", 0), 0u);

  const Result top = run_in_process({"--help"}, "");
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("\n  detect        what the detectors find in the text on standard input\n"), std::string::npos);
}

TEST(DetectCommand, TheBuiltProgramReadsStandardInput) {
  for (const auto& c : cases()) {
    const Result r = run_program("detect", c.input);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  const Result help = run_program("--help", "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("  detect  "), std::string::npos);
}

}  // namespace
}  // namespace velmir::check
