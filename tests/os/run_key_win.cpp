/*
 * Checks run_key_value_exists against the current user's Run key, set up with the reg command. A
 * value whose name only starts with the asked name does not count, but the exact name does. Both
 * values are deleted before and after the test, so leftovers from an earlier run cannot change the
 * outcome.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "os/run_key.h"

namespace velmir::os {
namespace {

constexpr const char* kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// All output is discarded; the result is the command's exit status, 0 on success.
int reg(const std::string& args) { return std::system(("reg " + args + " >NUL 2>&1").c_str()); }

// Only the exact value name counts; the value's data never runs (it names no program).
TEST(RunKey, AnswersForTheExactValueNameOnly) {
  const std::string name = "VelmirRunKeyTest";
  reg(std::string("delete ") + kRun + " /v " + name + " /f");
  reg(std::string("delete ") + kRun + " /v " + name + "Other /f");
  EXPECT_FALSE(run_key_value_exists(name));

  ASSERT_EQ(reg(std::string("add ") + kRun + " /v " + name + "Other /d velmir-test-placeholder /f"), 0);
  EXPECT_FALSE(run_key_value_exists(name));
  ASSERT_EQ(reg(std::string("add ") + kRun + " /v " + name + " /d velmir-test-placeholder /f"), 0);
  EXPECT_TRUE(run_key_value_exists(name));

  reg(std::string("delete ") + kRun + " /v " + name + " /f");
  reg(std::string("delete ") + kRun + " /v " + name + "Other /f");
  EXPECT_FALSE(run_key_value_exists(name));
  // A name holding a quote must answer false.
  EXPECT_FALSE(run_key_value_exists("quote\"inside"));
}

}  // namespace
}  // namespace velmir::os
