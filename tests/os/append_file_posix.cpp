#include <gtest/gtest.h>

#include "os/append_file.h"

namespace velmir::os {
namespace {

// A full disk must show up as an error, so that callers never trust a short file.
TEST(AppendFile, FullDiskIsAnError) {
  EXPECT_FALSE(write_new_file("/dev/full", std::string(100000, 'x')).has_value());
  const auto appended = append_line("/dev/full", "record");
  ASSERT_FALSE(appended.has_value());
  EXPECT_FALSE(appended.error().opening);
}

}  // namespace
}  // namespace velmir::os
