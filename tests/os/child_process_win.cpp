#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/child_process.h"
#include "os/process.h"
#include "os/wide_win.h"
#include "os/win/handles.h"

namespace velmir::os {
namespace {

constexpr wchar_t kChildFlag[] = L"--velmir-test-child";

void write_all(HANDLE to, const std::string& bytes) {
  DWORD put = 0;
  for (std::size_t at = 0; at < bytes.size(); at += put) {
    if (!WriteFile(to, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &put, nullptr)) return;
  }
}

// Started by the tests below with kChildFlag first, this program is their child and ends
// here, before any test runs:
//   echo ARG...       prints each argument as it arrived, one per line, and exits 0
//   flood BYTES CODE  prints BYTES to standard output and as many to standard error, in
//                     turns of 4 KiB, and exits with CODE
//   sleep             waits a minute and exits 0
[[maybe_unused]] const bool g_child_ended_here = [] {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (argv == nullptr || n < 3 || std::wstring(argv[1]) != kChildFlag) return false;
  const std::wstring mode = argv[2];
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  UINT code = 0;
  if (mode == L"echo") {
    for (int i = 3; i < n; ++i) write_all(out, narrow(argv[i], wcslen(argv[i])) + "\n");
  } else if (mode == L"flood" && n == 5) {
    std::size_t left = std::stoul(argv[3]);
    code = static_cast<UINT>(std::stoul(argv[4]));
    while (left > 0) {
      const std::size_t piece = std::min<std::size_t>(left, 4096);
      write_all(out, std::string(piece, 'o'));
      write_all(err, std::string(piece, 'e'));
      left -= piece;
    }
  } else if (mode == L"sleep") {
    Sleep(60'000);
  } else {
    code = 99;
  }
  ExitProcess(code);
}();

std::string self() { return executable_path().value_or(""); }

std::vector<std::string> child_args(std::vector<std::string> rest) {
  rest.insert(rest.begin(), narrow(kChildFlag, wcslen(kChildFlag)));
  return rest;
}

TEST(RunProcess, ArgumentsArriveAsTheyWereGiven) {
  const std::vector<std::string> given = {
      "plain", "", "two words", "trailing\\", "C:\\dir with blank\\", "say \"hi\"", "a\\\\\"b", "50% & ^x",
      "B\xC3\xBC" "ro \xE6\x96\x87"};
  std::vector<std::string> args = {"echo"};
  args.insert(args.end(), given.begin(), given.end());
  const auto run = run_process(self(), child_args(args), std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 0u);
  std::string expected;
  for (const auto& a : given) expected += a + "\n";
  EXPECT_EQ(run->standard_output, expected);
  EXPECT_EQ(run->standard_error, "");
}

// Both outputs are several times what a pipe holds: read one after the other, the child
// would stall on the second while the first is read, until the time limit.
TEST(RunProcess, CollectsBothLargeOutputsAndTheExitCode) {
  constexpr std::size_t kBytes = 300 * 1024;
  const auto run = run_process(self(), child_args({"flood", std::to_string(kBytes), "7"}), std::chrono::seconds(120));
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 7u);
  EXPECT_EQ(run->standard_output, std::string(kBytes, 'o'));
  EXPECT_EQ(run->standard_error, std::string(kBytes, 'e'));
}

TEST(RunProcess, EndsAProgramThatOutlivesTheTimeLimit) {
  const auto run = run_process(self(), child_args({"sleep"}), std::chrono::milliseconds(500));
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_code, 1u);
}

TEST(RunProcess, AProgramThatCannotStartIsAnError) {
  const auto run = run_process("Z:\\no\\such\\velmir\\program.exe", {}, std::chrono::seconds(5));
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().ends_with("(os error 3)") || run.error().ends_with("(os error 2)")) << run.error();
}

}  // namespace
}  // namespace velmir::os
