/*
 * Checks that get_env and process_env().get both read the real POSIX environment. Each returns
 * nullopt for an unset variable or a value that is not valid UTF-8, and returns any other value
 * byte for byte. A second test checks that temp_dir follows TMPDIR and falls back to "/tmp" when
 * TMPDIR is empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "os/env.h"

namespace velmir::os {
namespace {

TEST(EnvPosix, SetAndValidUnicode) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", ""},
      {" x ", " x "},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", std::nullopt},   // Latin-1 byte: not UTF-8
      {"\xED\xA0\x80", std::nullopt},  // encoded surrogate
  };
  // Every case reuses one variable and overwrites or removes it first, so no case sees the value
  // left by the one before.
  for (const auto& c : cases) {
    if (c.value) {
      setenv("VELMIR_ENV_TEST", c.value, 1);
    } else {
      unsetenv("VELMIR_ENV_TEST");
    }
    EXPECT_EQ(get_env("VELMIR_ENV_TEST"), c.expected) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(process_env().get("VELMIR_ENV_TEST"), c.expected);
  }
  unsetenv("VELMIR_ENV_TEST");
}

TEST(EnvPosix, TempDirFollowsTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  // The value is copied before setenv runs, because a later setenv may overwrite the storage that
  // getenv's pointer refers to.
  const std::string keep = saved ? saved : "";
  setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(temp_dir(), "/var/tmp/x");
  setenv("TMPDIR", "", 1);
  // An empty TMPDIR counts as absent.
  EXPECT_EQ(temp_dir(), "/tmp");
  if (saved) {
    setenv("TMPDIR", keep.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace velmir::os
