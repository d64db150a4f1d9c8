/*
 * Checks the portable file helpers on the real disk inside a scratch directory. join_path and
 * parent_path are checked against each other across separators and roots. write_file_atomic must
 * replace content whole and leave no temporary file behind. Failures must carry the system text
 * and leave existing data untouched. create_directories, replace_file and remove_file are each
 * checked. The capped reads read_file and read_file_part must report when the file goes on past
 * the cap. overwrite_if_unchanged must change bytes only while they still match the expected text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/scratch_dir.h"
#include "os/append_file.h"
#include "os/files.h"

namespace velmir::os {
namespace {

using testing::ScratchDir;

TEST(Paths, JoinAndParent) {
  // The separator depends on the platform, so every expected path is built from it.
  const std::string s(1, kPathSeparator);
  struct Case {
    std::string dir, name, joined, parent;
  };
  // A separator at the end of dir is not doubled, and an empty dir gives the bare name with an
  // empty parent. A root keeps its separator as its own parent.
  const Case cases[] = {
      {"a", "b", "a" + s + "b", "a"},
      {"a" + s, "b", "a" + s + "b", "a"},
      {"", "b", "b", ""},
      {s + "x", "y", s + "x" + s + "y", s + "x"},
      {s, "y", s + "y", s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path(c.dir, c.name), c.joined) << c.dir;
    EXPECT_EQ(parent_path(c.joined), c.parent) << c.joined;
  }
  EXPECT_EQ(parent_path("a" + s + "b" + s), "a");  // a trailing separator names the same folder
#ifdef _WIN32
  // A drive root keeps its trailing backslash, and forward slashes are accepted as separators on
  // Windows.
  EXPECT_EQ(parent_path("C:\\Velmir"), "C:\\");
  EXPECT_EQ(parent_path("C:/Users/a"), "C:/Users");
#endif
}

TEST(Files, AtomicWriteCreatesReplacesAndLeavesNothingBehind) {
  ScratchDir dir;
  const std::string path = dir.file("config.json");
  ASSERT_TRUE(write_file_atomic(path, "first"));
  // The length of 8 is given so the embedded NUL does not cut the string short. The NUL and the
  // CRLF must come back unchanged, which rules out any text-mode translation.
  ASSERT_TRUE(write_file_atomic(path, std::string("sec\0nd\r\n", 8)));
  EXPECT_EQ(read_file(path).value(), std::string("sec\0nd\r\n", 8));
  // Only the target remains: the temporary file was renamed, not copied.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, FailuresCarryTheSystemTextAndKeepWhatWasThere) {
  ScratchDir dir;
  const std::string missing = dir.file("missing");
  const auto read = read_file(missing);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("(os error "), std::string::npos) << read.error();
  // Removing a file that does not exist counts as a failure, not as success.
  EXPECT_FALSE(remove_file(missing));

  // A directory where the file should be: reading and replacing both fail, and the
  // directory and its content survive without a stray temporary file beside them.
  const std::string blocked = dir.file("config.json");
  ASSERT_TRUE(create_directories(join_path(blocked, "inner")));
  EXPECT_FALSE(read_file(blocked));
  EXPECT_FALSE(write_file_atomic(blocked, "x"));
  EXPECT_TRUE(is_directory(join_path(blocked, "inner")));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);

  // A file in the way of a folder.
  ASSERT_TRUE(write_file_atomic(dir.file("plain"), "x"));
  // A regular file where a folder is needed makes create_directories fail.
  EXPECT_FALSE(create_directories(join_path(dir.file("plain"), "sub")));
}

TEST(Files, DirectoriesAndReplace) {
  ScratchDir dir;
  const std::string deep = join_path(join_path(dir.path(), "a"), "b");
  ASSERT_TRUE(create_directories(deep));
  // Creating folders that already exist succeeds.
  ASSERT_TRUE(create_directories(deep));  // already there
  EXPECT_TRUE(is_directory(deep));

  const std::string from = join_path(deep, "new");
  const std::string to = join_path(deep, "old");
  ASSERT_TRUE(write_file_atomic(from, "new"));
  ASSERT_TRUE(write_file_atomic(to, "old"));
  // After the replace, the source name is gone and the target holds the source's content.
  ASSERT_TRUE(replace_file(from, to));
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(read_file(to).value(), "new");
  ASSERT_TRUE(remove_file(to));
  EXPECT_FALSE(exists(to));
}

}  // namespace
}  // namespace velmir::os

namespace velmir::os {
namespace {

TEST(Files, CappedReadsStopAtTheCapAndSayTheFileGoesOn) {
  testing::ScratchDir dir;
  const std::string path = dir.file("data");
  ASSERT_TRUE(write_file_atomic(path, "0123456789"));
  struct Case {
    std::uint64_t offset;
    std::size_t max;
    std::string data;
    bool more;
  };
  // Worked case: offset 3 with max 4 gives "3456" with more true, because "789" remains. Offset 6
  // with max 4 ends exactly at byte 10, so more is false. An offset at or past the end gives empty
  // data, not an error.
  const Case cases[] = {
      {0, 10, "0123456789", false}, {0, 4, "0123", true}, {3, 4, "3456", true},
      {6, 4, "6789", false},        {10, 4, "", false},   {50, 4, "", false},
  };
  for (const auto& c : cases) {
    const auto part = read_file_part(path, c.offset, c.max);
    ASSERT_TRUE(part) << part.error();
    EXPECT_EQ(part->data, c.data) << c.offset << "+" << c.max;
    EXPECT_EQ(part->more, c.more) << c.offset << "+" << c.max;
  }
  EXPECT_EQ(read_file(path, 10).value(), "0123456789");
  // A cap equal to the 10-byte size passes, while a cap of 9 fails with a message that names the
  // cap.
  EXPECT_EQ(read_file(path, 9).error(), "larger than 9 bytes");
  EXPECT_FALSE(read_file(dir.path(), 100));
#ifdef _WIN32
  // The NUL device is refused even though it can be opened.
  EXPECT_EQ(read_file("NUL", 100).error(), "not a regular file");
#endif
}

// The flush marks a delivered record by blanking its line in place, but only while the
// line is still the one it read.
TEST(Files, OverwriteOnlyWhatIsStillThere) {
  testing::ScratchDir dir;
  const std::string path = dir.file("spool.dat");
  ASSERT_TRUE(write_file_atomic(path, "aaa\nbbb\nccc\n"));
  // The file is "aaa\nbbb\nccc\n", so offset 4 starts "bbb". The second call finds spaces there
  // and returns false without writing.
  EXPECT_EQ(overwrite_if_unchanged(path, 4, "bbb", "   ").value(), true);
  EXPECT_EQ(overwrite_if_unchanged(path, 4, "bbb", "   ").value(), false);  // already blank
  EXPECT_EQ(overwrite_if_unchanged(path, 8, "ccc\n", "    ").value(), true);
  // The file is 12 bytes long, so four bytes from offset 10 would run past the end. The call
  // reports no match.
  EXPECT_EQ(overwrite_if_unchanged(path, 10, "cc\nX", "    ").value(), false);  // past the end
  // The blanked newline at offset 11 explains why the file now ends in four spaces with no final
  // newline.
  EXPECT_EQ(read_file(path, 100).value(), "aaa\n   \n    ");
  EXPECT_FALSE(overwrite_if_unchanged(dir.file("missing"), 0, "a", " "));
}

}  // namespace
}  // namespace velmir::os
