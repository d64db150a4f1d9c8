/*
 * Checks how get_env converts the UTF-16 Windows environment into UTF-8. Lone surrogates must give
 * nullopt, and a value longer than the first read buffer must still come back whole. The other
 * tests check that temp_dir and known_local_app_data each name an existing folder.
 * known_local_app_data is checked with LOCALAPPDATA removed.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "os/env.h"
#include "os/files.h"
#include "os/wide_win.h"

namespace velmir::os {
namespace {

TEST(EnvWin, SetAndValidUnicodeThroughTheWideEnvironment) {
  struct Case {
    const wchar_t* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  // The arrays are built by hand because a wide string literal cannot hold an unpaired surrogate.
  // A high surrogate followed by 'b' and a low surrogate with nothing before it are both invalid.
  const wchar_t lone_high[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  const wchar_t lone_low[] = {static_cast<wchar_t>(0xDC00), 0};
  // A valid surrogate pair must become one four-byte UTF-8 sequence, not two three-byte ones.
  const wchar_t pair[] = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};  // U+1F600
  const Case cases[] = {
      {nullptr, std::nullopt},
      {L"", ""},
      {L"caf\u00e9", "caf\xC3\xA9"},
      {pair, "\xF0\x9F\x98\x80"},
      {lone_high, std::nullopt},
      {lone_low, std::nullopt},
  };
  for (const auto& c : cases) {
    // Passing nullptr deletes the variable, which is how the unset case is made.
    SetEnvironmentVariableW(L"VELMIR_ENV_TEST", c.value);
    EXPECT_EQ(get_env("VELMIR_ENV_TEST"), c.expected);
  }
  // Longer than the first buffer.
  const std::wstring long_value(1000, L'v');
  ASSERT_TRUE(SetEnvironmentVariableW(L"VELMIR_ENV_TEST", long_value.c_str()));
  EXPECT_EQ(get_env("VELMIR_ENV_TEST"), std::string(1000, 'v'));
  SetEnvironmentVariableW(L"VELMIR_ENV_TEST", nullptr);
}

TEST(EnvWin, TempDirIsAnExistingFolder) {
  const std::string tmp = temp_dir();
  ASSERT_FALSE(tmp.empty());
  EXPECT_TRUE(is_directory(tmp)) << tmp;
}

// Without LOCALAPPDATA the data folder follows the shell's own: it must name an existing
// folder whatever the variable says.
TEST(EnvWin, KnownLocalAppDataIsAnExistingFolderWithoutTheVariable) {
  const auto saved = get_env("LOCALAPPDATA");
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  const auto known = known_local_app_data();
  // The variable is restored before any assertion, so a failed ASSERT cannot leave the rest of the
  // process without LOCALAPPDATA.
  if (saved) SetEnvironmentVariableW(L"LOCALAPPDATA", wide(*saved).c_str());
  ASSERT_TRUE(known);
  EXPECT_TRUE(is_directory(*known)) << *known;
}

}  // namespace
}  // namespace velmir::os
