// The committed tables must be what the generator makes from the installed database.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads in binary, so line endings are compared byte for byte. A file that cannot be opened yields
// an empty string.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the generator through the shell into the build directory. An empty result fails before the
// comparison, so a missing generator or interpreter cannot pass.
TEST(UnicodeTables, CommittedFileMatchesAFreshGeneration) {
  const std::string root = VELMIR_TEST_ROOT;
  const std::string out = std::string(VELMIR_TEST_BIN) + "/unicode_tables.regenerated.cpp";
  const std::string cmd = "python3 " + root + "/tools/gen_unicode_tables.py > " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string fresh = slurp(out);
  ASSERT_FALSE(fresh.empty());
  EXPECT_TRUE(fresh == slurp(root + "/src/text/unicode_tables.cpp"))
      << "src/text/unicode_tables.cpp is stale: run tools/gen_unicode_tables.py";
}

}  // namespace
