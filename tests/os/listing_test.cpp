/*
 * Checks the directory listing and file-size helpers on a scratch directory. Listing order is not
 * relied on, the second argument caps how many names come back, and a missing path or a regular
 * file yields no listing. file_size gives a value only for existing regular files.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/scratch_dir.h"
#include "os/files.h"

namespace velmir::os {
namespace {

TEST(Listing, NamesSizesAndLimits) {
  testing::ScratchDir dir;
  ASSERT_TRUE(write_file_atomic(dir.file("a.txt"), "12345"));
  ASSERT_TRUE(write_file_atomic(dir.file("\xC3\xA9t\xC3\xA9"), ""));  // a UTF-8 name
  ASSERT_TRUE(create_directories(dir.file("sub")));

  auto all = list_directory(dir.path(), 100);
  ASSERT_TRUE(all);
  std::sort(all->begin(), all->end());
  EXPECT_EQ(*all, (std::vector<std::string>{"a.txt", "sub", "\xC3\xA9t\xC3\xA9"}));
  // Three entries exist, so a cap of 2 returns exactly two, and a cap of 0 returns none.
  EXPECT_EQ(list_directory(dir.path(), 2)->size(), 2u);
  EXPECT_TRUE(list_directory(dir.path(), 0)->empty());
  EXPECT_FALSE(list_directory(dir.file("missing"), 10));
  EXPECT_FALSE(list_directory(dir.file("a.txt"), 10));

  EXPECT_EQ(file_size(dir.file("a.txt")), 5u);
  EXPECT_EQ(file_size(dir.file("\xC3\xA9t\xC3\xA9")), 0u);
  EXPECT_EQ(file_size(dir.file("sub")), std::nullopt);
  EXPECT_EQ(file_size(dir.file("missing")), std::nullopt);
}

TEST(Listing, AbsolutePaths) {
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
      {"/usr/x", true}, {"relative/x", false}, {"", false}, {"abc/1.0_0", false},
#ifdef _WIN32
      {"C:\\Users\\me\\ext", true}, {"c:/x", true}, {"\\\\server\\share", true},
      {"C:relative", false}, {"1:\\x", false},
#else
      {"C:\\Users\\me\\ext", false},
#endif
  };
  // On Windows, a drive letter with a slash or backslash, or a UNC prefix, is absolute.
  // "C:relative" and a digit before the colon are not. Elsewhere a backslash path is relative.
  for (const auto& c : cases) EXPECT_EQ(is_absolute_path(c.path), c.absolute) << c.path;
}

}  // namespace
}  // namespace velmir::os
