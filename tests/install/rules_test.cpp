/*
 * Checks the rules in install/rules.h with fixed inputs: when a running copy installs itself, how
 * paths compare, which local app data folder is used, the registry arguments and uninstall entry,
 * the reg.exe error text, which folders may be removed, the delayed removal command and the final
 * message.
 */
#include <gtest/gtest.h>

#include "install/rules.h"

namespace velmir::install {
namespace {

// The no-install flag wins; a program already inside the folder matches with any case or
// separator, and a build output folder named target\debug or target\release is skipped, also in
// capitals.
TEST(InstallRules, SelfInstallDecision) {
  const std::string folder = "C:\\Users\\Ana Maria\\AppData\\Local\\Programs\\Velmir\\";
  struct Case {
    const char* exe;
    bool no_install;
    bool expected;
  };
  const Case cases[] = {
      {"C:\\Users\\Ana Maria\\Downloads\\Velmir.exe", false, true},
      {"C:\\Users\\Ana Maria\\Downloads\\Velmir.exe", true, false},  // set, also to ""
      {"C:\\Users\\Ana Maria\\AppData\\Local\\Programs\\Velmir\\Velmir.exe", false, false},
      {"c:\\users\\ana maria\\appdata\\local\\programs\\VELMIR\\velmir.exe", false, false},
      {"C:/Users/Ana Maria/AppData/Local/Programs/Velmir/Velmir.exe", false, false},
      // A sibling folder whose name merely starts like ours is not the installation.
      {"C:\\Users\\Ana Maria\\AppData\\Local\\Programs\\VelmirOld\\Velmir.exe", false, true},
      {"C:\\Users\\Ana Maria\\AppData\\Local\\Programs\\Velmir.exe", false, true},
      {"C:\\src\\velmir\\TARGET/Debug\\Velmir.exe", false, false},
      {"C:\\src\\velmir\\target\\release\\Velmir.exe", false, false},
      {"C:\\src\\velmir\\mytarget\\release\\Velmir.exe", false, true},
      {"C:\\src\\velmir\\target\\releases\\Velmir.exe", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_self_install(c.exe, folder, c.no_install), c.expected) << c.exe;
  }
}

// Separators, doubled separators and a trailing separator are ignored, but case is not, and an
// empty path never matches.
TEST(InstallRules, SamePathComparesComponentsCaseSensitively) {
  EXPECT_TRUE(same_path("C:\\a\\Velmir.exe", "C:/a//Velmir.exe"));
  EXPECT_TRUE(same_path("C:\\a\\b\\", "C:\\a\\b"));
  EXPECT_FALSE(same_path("C:\\a\\velmir.exe", "C:\\a\\Velmir.exe"));
  EXPECT_FALSE(same_path("C:\\a\\Velmir.exe", "C:\\ab\\Velmir.exe"));
  EXPECT_FALSE(same_path("", "C:\\a\\Velmir.exe"));
}

// The given folder is used only if it is present, non-empty and absolute; otherwise the known
// folder, or nothing when both are absent.
TEST(InstallRules, LocalAppDataNeverFallsBackToTemporaryFiles) {
  const std::optional<std::string> known = "C:\\Users\\x\\AppData\\Local";
  EXPECT_EQ(local_app_data_folder("D:\\Local", known), "D:\\Local");
  EXPECT_EQ(local_app_data_folder(std::nullopt, known), known);
  EXPECT_EQ(local_app_data_folder("", known), known);
  EXPECT_EQ(local_app_data_folder("relative\\dir", known), known);
  EXPECT_EQ(local_app_data_folder(std::nullopt, std::nullopt), std::nullopt);
}

TEST(InstallRules, UninstallEntryValuesInOrder) {
  const std::string exe = "C:\\P\\Velmir.exe";
  const std::vector<RegValue> expected = {
      {"DisplayName", "REG_SZ", "Velmir"},
      {"DisplayIcon", "REG_SZ", exe},
      {"DisplayVersion", "REG_SZ", "0.2.0"},
      {"Publisher", "REG_SZ", "Velmir"},
      {"InstallLocation", "REG_SZ", "C:\\P"},
      {"UninstallString", "REG_SZ", "\"C:\\P\\Velmir.exe\" --uninstall"},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
      {"EstimatedSize", "REG_DWORD", "1"},
  };
  // 2047 bytes is 1 KiB rounded down, and InstallLocation is the folder argument as given.
  EXPECT_EQ(uninstall_entry_values(exe, "C:\\P", 2047), expected);
  EXPECT_EQ(uninstall_value_reg_args(expected[0]),
            (std::vector<std::string>{"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmir",
                                      "/v", "DisplayName", "/t", "REG_SZ", "/d", "Velmir", "/f"}));
  // Division by 1024 rounding down: 1023 gives 0, 2047 gives 1, and an unknown size gives 0.
  EXPECT_EQ(estimated_size_kib(1023), 0u);
  EXPECT_EQ(estimated_size_kib(2047), 1u);
  EXPECT_EQ(estimated_size_kib(std::nullopt), 0u);
}

TEST(InstallRules, AutostartArguments) {
  EXPECT_EQ(autostart_reg_args("\"C:\\P\\Velmir.exe\""),
            (std::vector<std::string>{"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
                                      "VelmirAgent", "/t", "REG_SZ", "/d", "\"C:\\P\\Velmir.exe\"", "/f"}));
  // No command means the Run value is deleted rather than written.
  EXPECT_EQ(autostart_reg_args(std::nullopt),
            (std::vector<std::string>{"delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
                                      "VelmirAgent", "/f"}));
}

// Standard error is used when it holds text and standard output otherwise; a trailing line break
// is trimmed.
TEST(InstallRules, RegErrorTextPrefersStandardError) {
  EXPECT_EQ(reg_error_text("", "ERROR: The system was unable to find the specified registry key or value.\r\n"),
            "ERROR: The system was unable to find the specified registry key or value.");
  EXPECT_EQ(reg_error_text("reg: Unable to find the specified registry value\r\n", " \n"),
            "reg: Unable to find the specified registry value");
  // The invalid byte becomes the Unicode replacement character.
  EXPECT_EQ(reg_error_text("ignored", "bad \xff byte"), "bad \xef\xbf\xbd byte");
}

// Removal is allowed only for an absolute path ending in Programs\Velmir in any case, even with
// cmd's special characters in it, but never with quotes, line breaks or "..".
TEST(InstallRules, RemovalOnlyForAProgramsVelmirFolder) {
  struct Case {
    const char* folder;
    bool absolute;
    bool allowed;
  };
  const Case cases[] = {
      {"C:\\Users\\Ana Maria\\AppData\\Local\\Programs\\Velmir", true, true},
      {"C:\\Users\\Ana Maria\\AppData\\Local\\programs\\VELMIR\\", true, true},
      {"C:\\Users\\A & B ^ 50%TEMP%\\AppData\\Local\\Programs\\Velmir", true, true},
      {"C:\\Users\\Ana", true, false},
      {"C:\\Users\\Ana Maria\\AppData\\Local\\Programs", true, false},
      {"C:\\Users\\x\\Programs\\VelmirOld", true, false},
      {"C:\\Users\\x\\Velmir", true, false},
      {"Programs\\Velmir", false, false},
      {"C:\\x\\..\\Programs\\Velmir", true, false},
      {"C:\\a\"b\\Programs\\Velmir", true, false},
      {"C:\\a\nb\\Programs\\Velmir", true, false},
      {"", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(removal_allowed(c.folder, c.absolute), c.allowed) << c.folder;
}

TEST(InstallRules, RemovalCommandKeepsTheFolderOutOfCmdsParsing) {
  const std::string line = removal_command_line("C:\\windows\\system32\\cmd.exe");
  // The folder never appears in the line, only a reference to the VELMIR_REMOVE_FOLDER variable;
  // /D skips cmd's AutoRun and /V:OFF turns off delayed expansion, and the ping waits about two
  // seconds before rmdir.
  EXPECT_EQ(line,
            "C:\\windows\\system32\\cmd.exe /D /V:OFF /C \"ping -n 3 127.0.0.1 >nul & rmdir /s /q "
            "\"%VELMIR_REMOVE_FOLDER%\"\"");
  // cmd strips the first and the last quote after /C; what is left quotes the folder once.
  const auto after_c = line.substr(line.find("/C ") + 3);
  ASSERT_EQ(after_c.front(), '"');
  ASSERT_EQ(after_c.back(), '"');
  EXPECT_EQ(after_c.substr(1, after_c.size() - 2),
            "ping -n 3 127.0.0.1 >nul & rmdir /s /q \"%VELMIR_REMOVE_FOLDER%\"");
}

// An empty list gives the success text; otherwise a heading, a blank line, then one item per line.
TEST(InstallRules, RemovalMessageSaysWhatRemains) {
  EXPECT_EQ(removal_message({}), "Velmir was removed from this computer.");
  EXPECT_EQ(removal_message({"shortcut: C:\\d\\Velmir.lnk", "program folder: C:\\P"}),
            "Velmir could not remove everything from this computer. These remain:\n"
            "\nshortcut: C:\\d\\Velmir.lnk\nprogram folder: C:\\P");
}

}  // namespace
}  // namespace velmir::install
