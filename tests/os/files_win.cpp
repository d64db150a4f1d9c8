/*
 * Checks the Windows-only behaviour of the file helpers. The wide helper converts UTF-8 paths to
 * UTF-16 for direct Win32 calls. One test holds the target open without delete sharing and checks
 * that write_file_atomic fails and leaves the old content and no temporary file. A second test
 * checks that folders and files with non-ASCII names are created and read through the wide API.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "../support/scratch_dir.h"
#include "os/files.h"
#include "os/win/handles.h"
#include "text/unicode.h"

namespace velmir::os {
namespace {

using testing::ScratchDir;

// The UTF-16 code units are copied one by one into a std::wstring for the W-suffixed calls.
std::wstring wide(const std::string& s) {
  const auto w = text::utf8_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}

TEST(FilesWin, ReplaceBlockedByAnOpenFileKeepsTheOldContent) {
  ScratchDir dir;
  const std::string path = dir.file("session.bin");
  ASSERT_TRUE(write_file_atomic(path, "old"));
  // Another program holding the file open without delete sharing blocks the rename.
  win::unique_hfile h(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(h);
  const auto r = write_file_atomic(path, "new");
  // The handle is closed as soon as the attempt returns, so the retry below runs against a free
  // file.
  h.reset();
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(path).value(), "old");
  // Only the target counts, so the failed attempt left no temporary file beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  // Once released, the replace goes through over the existing file.
  ASSERT_TRUE(write_file_atomic(path, "new"));
  EXPECT_EQ(read_file(path).value(), "new");
}

TEST(FilesWin, NonAsciiPathsGoThroughTheWideApi) {
  ScratchDir dir;
  // The folder name is made of UTF-8 bytes outside ASCII, so a narrow code-page API could not name
  // it.
  const std::string sub = join_path(dir.path(), "B\xC3\xBC" "ro \xE6\x96\x87");
  ASSERT_TRUE(create_directories(sub));
  const std::string path = join_path(sub, "config.json");
  ASSERT_TRUE(write_file_atomic(path, "{}"));
  EXPECT_EQ(read_file(path).value(), "{}");
  // On failure GetFileAttributesW returns all bits set, including the directory bit. A zero result
  // therefore shows the file exists and is not a folder.
  EXPECT_EQ(GetFileAttributesW(wide(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

}  // namespace
}  // namespace velmir::os
