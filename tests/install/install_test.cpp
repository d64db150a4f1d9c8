/*
 * Checks install, uninstall and their command-line wrappers against FakeSystem, which keeps the
 * registry in memory and records each call made through InstallSystem, while the program,
 * shortcuts and data files are real files under a scratch directory. Each Install test starts from
 * a 3000-byte program in Downloads and two shortcut paths, sets failure switches on a FakeSystem
 * before calling the code, then reads back the registry map, the recorded calls and the files.
 * Several tests install first and then damage or lock state to drive a second install or an
 * uninstall.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "../support/scratch_dir.h"
#include "install/install.h"
#include "install/rules.h"
#include "os/files.h"

namespace velmir::install {
namespace {

using Registry = std::map<std::string, std::map<std::string, std::string>>;

// reg.exe over an in-memory registry, with the failures a test asks for.
class FakeSystem final : public InstallSystem {
 public:
  // Key, then value name, then "TYPE:data" as written by an add; a key that is present with no
  // values stays in the map.
  Registry registry;
  std::string fail_add_value;          // "add" of this value name fails
  std::set<std::string> locked_keys;   // "delete" of these keys fails and leaves them
  std::optional<std::string> running;  // the agent that stop_running_agent ends
  std::vector<std::string> shortcuts;
  // Compared with the count of save attempts, not a path, so -1 never matches because saves starts
  // at 0.
  int fail_shortcut = -1;              // index of the shortcut that cannot be saved
  int saves = 0;
  bool fail_start = false;
  bool fail_removal = false;

  int stops = 0;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::vector<std::string>> reg_calls;
  std::vector<std::string> started;
  std::vector<std::pair<std::string, bool>> boxes;
  std::string removal_prepared_for;
  int boxes_before_removal_started = -1;

  // Hands out the running path once and clears it, so a later call returns nothing; stops counts
  // every call, even one that found no agent.
  std::optional<std::string> stop_running_agent() override {
    ++stops;
    return std::exchange(running, std::nullopt);
  }
  void pause(std::chrono::milliseconds d) override { pauses.push_back(d); }

  // Arguments follow reg.exe order: verb, key, then "/v" and the value name, and for add "/t" type
  // at index 5 and "/d" data at index 7.
  std::expected<void, std::string> run_reg(const std::vector<std::string>& a) override {
    reg_calls.push_back(a);
    const std::string& verb = a.at(0);
    const std::string& key = a.at(1);
    const auto missing = std::unexpected(std::string("ERROR: The system was unable to find the specified registry key or value."));
    if (verb == "add") {
      if (a.at(3) == fail_add_value) return std::unexpected(std::string("ERROR: Access is denied."));
      registry[key][a.at(3)] = a.at(5) + ":" + a.at(7);
      return {};
    }
    const auto k = registry.find(key);
    // Without "/v" the call is about the whole key.
    const bool has_value = a.size() > 3 && a[2] == "/v";
    // A missing key or value fails query and delete alike with reg's own not-found text.
    if (k == registry.end() || (has_value && !k->second.contains(a[3]))) return missing;
    if (verb == "query") return {};
    // Checked only after the lookup, so a locked key that is already gone still reports not-found.
    if (locked_keys.contains(key)) return std::unexpected(std::string("ERROR: Access is denied."));
    if (has_value) {
      k->second.erase(a[3]);
    } else {
      registry.erase(k);
    }
    return {};
  }

  std::vector<std::string> shortcut_paths() override { return shortcuts; }
  // The file holds target, icon, description and working folder joined by "|", so a test can
  // compare one string; a failed save still advances the count.
  std::expected<void, std::string> save_shortcut(const std::string& path, const Shortcut& s) override {
    const int index = saves++;
    if (index == fail_shortcut) return std::unexpected(std::string("no shortcut"));
    EXPECT_TRUE(os::write_file_atomic(path, s.target + "|" + s.icon + "|" + s.description + "|" + s.working_directory));
    return {};
  }
  std::expected<void, std::string> start_program(const std::string& path) override {
    if (fail_start) return std::unexpected(std::string("cannot start"));
    started.push_back(path);
    return {};
  }
  std::expected<PreparedStart, std::string> prepare_folder_removal(const std::string& folder) override {
    if (fail_removal) return std::unexpected(std::string("no cmd"));
    removal_prepared_for = folder;
    // The callback runs only when the prepared removal is started and records how many message
    // boxes came before it, so a test can check the order.
    return PreparedStart([this] { boxes_before_removal_started = static_cast<int>(boxes.size()); });
  }
  void message_box(const std::string& text, bool error) override { boxes.emplace_back(text, error); }
};

// Gives a success a readable text, so EXPECT_EQ never calls error() on a value.
std::string error_of(const std::expected<std::string, std::string>& r) { return r ? "(no error)" : r.error(); }

class Install : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  std::string downloads = os::join_path(dir.path(), "Downloads");
  std::string download = os::join_path(downloads, "Velmir.exe");
  // A sibling named like the first word of the folder above ours must be left alone.
  std::string folder = os::join_path(os::join_path(os::join_path(dir.path(), "Ana Maria"), "Programs"), "Velmir");
  std::string installed = os::join_path(folder, "Velmir.exe");
  std::string data = os::join_path(dir.path(), "data");
  os::MapEnv env{{{"VELMIR_DATA_DIR", data}, {"USERNAME", "ana"}, {"USERDOMAIN", "CORP"}}};
  FakeSystem sys;
  // 3000 bytes is 2 KiB when rounded down (3000 / 1024 = 2.93), the EstimatedSize checked below.
  std::string program = std::string(3000, 'x');

  void SetUp() override {
    ASSERT_TRUE(os::create_directories(downloads));
    ASSERT_TRUE(os::write_file_atomic(download, program));
    // Shortcut paths inside the scratch directory, so save_shortcut writes real files that tests
    // can read and delete.
    sys.shortcuts = {os::join_path(dir.path(), "start-Velmir.lnk"), os::join_path(dir.path(), "desk-Velmir.lnk")};
  }
  // map operator[] inserts an empty entry, so a missing Run value reads as "".
  std::string run_value() { return sys.registry[std::string(kRunKey)][std::string(kRunValue)]; }
};

TEST_F(Install, FromADownloadCopiesRegistersAndMakesShortcuts) {
  // The install stops the agent at this path before replacing the program.
  sys.running = "C:\\old\\Velmir.exe";
  const auto result = install(download, folder, sys);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, installed);
  EXPECT_EQ(sys.stops, 1);
  EXPECT_EQ(os::read_file(installed).value_or(""), program);
  // Only the program: the temporary copy was renamed over it.
  EXPECT_EQ(os::list_directory(folder, 10).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"Velmir.exe"});
  EXPECT_EQ(run_value(), "REG_SZ:\"" + installed + "\"");

  std::map<std::string, std::string> expected;
  // Built from the same table the install writes, so only the registry contents and their order
  // are checked here.
  for (const auto& v : uninstall_entry_values(installed, folder, program.size())) expected[v.name] = v.type + ":" + v.data;
  EXPECT_EQ(sys.registry[std::string(kUninstallKey)], expected);
  EXPECT_EQ(expected["EstimatedSize"], "REG_DWORD:2");
  // Written value by value in the table's order.
  std::vector<std::string> written;
  for (const auto& call : sys.reg_calls) {
    if (call[0] == "add" && call[1] == kUninstallKey) written.push_back(call[3]);
  }
  EXPECT_EQ(written, (std::vector<std::string>{"DisplayName", "DisplayIcon", "DisplayVersion", "Publisher",
                                               "InstallLocation", "UninstallString", "NoModify", "NoRepair",
                                               "EstimatedSize"}));
  for (const auto& s : sys.shortcuts) {
    EXPECT_EQ(os::read_file(s).value_or(""), installed + "|" + installed + "|Velmir: AI coaching at work|" + folder);
  }
  EXPECT_TRUE(sys.started.empty());
  EXPECT_TRUE(sys.boxes.empty());
}

// Run from the installed copy; the download is changed to "newer" to show nothing is copied, and
// no pauses means no replace was tried.
TEST_F(Install, TheInstalledFileCopiesNothingAndRewritesTheRest) {
  ASSERT_TRUE(install(download, folder, sys));
  sys.registry.clear();
  ASSERT_TRUE(os::remove_file(sys.shortcuts[1]));
  ASSERT_TRUE(os::write_file_atomic(download, "newer"));
  const auto again = install(installed, folder, sys);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(os::read_file(installed).value_or(""), program);
  EXPECT_TRUE(sys.pauses.empty());
  EXPECT_EQ(run_value(), "REG_SZ:\"" + installed + "\"");
  // The cleared registry and the deleted second shortcut are written again.
  EXPECT_EQ(sys.registry[std::string(kUninstallKey)].size(), 9u);
  EXPECT_TRUE(os::exists(sys.shortcuts[1]));
}

TEST_F(Install, UnderAnInstallerPackageOnlyThePackagesEntryIsListed) {
  // The package's marker: --install or a downloaded copy run over a package install
  // still replaces the program and its registration, but adds no second entry.
  sys.registry[std::string(kPackageKey)][std::string(kPackageValue)] = "REG_SZ:{1234}";
  const auto result = install(download, folder, sys);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(os::read_file(installed).value_or(""), program);
  EXPECT_EQ(run_value(), "REG_SZ:\"" + installed + "\"");
  // No entry of our own is added while the package marker is present.
  EXPECT_FALSE(sys.registry.contains(std::string(kUninstallKey)));
  EXPECT_TRUE(os::exists(sys.shortcuts[0]));
}

TEST_F(Install, AReplaceThatKeepsFailingGivesUpAfterThirtyAttemptsAndRestartsTheAgent) {
  // A folder where the program should be: the rename over it never succeeds.
  ASSERT_TRUE(os::create_directories(os::join_path(installed, "busy")));
  sys.running = "C:\\Users\\x\\Velmir.exe";
  const auto result = install(download, folder, sys);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("could not replace " + installed + ": ")) << result.error();
  // Thirty attempts have twenty-nine waits of 250 ms between them.
  EXPECT_EQ(sys.pauses, std::vector<std::chrono::milliseconds>(29, std::chrono::milliseconds(250)));
  // The agent stopped before the replace is started again from the path stop_running_agent
  // returned.
  EXPECT_EQ(sys.started, std::vector<std::string>{"C:\\Users\\x\\Velmir.exe"});
  // The failure comes before any registry write.
  EXPECT_TRUE(sys.registry.empty());
  EXPECT_EQ(os::list_directory(folder, 10).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"Velmir.exe"});
}

TEST_F(Install, FailuresEndTheInstallWithTheirText) {
  // The folder cannot be created under a file.
  {
    FakeSystem s;
    const std::string blocked = os::join_path(download, "Programs");
    const auto r = install(download, blocked, s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("create " + blocked + ": ")) << r.error();
    // A fresh FakeSystem has no running agent, so nothing is restarted.
    EXPECT_TRUE(s.started.empty());  // no agent was running
  }
  // The Run value: reg.exe's own text, nothing else written, the stopped agent back.
  {
    FakeSystem s;
    s.fail_add_value = "VelmirAgent";
    s.running = "C:\\old\\Velmir.exe";
    const auto r = install(download, folder, s);
    EXPECT_EQ(error_of(r), "ERROR: Access is denied.");
    EXPECT_TRUE(s.registry.empty());
    EXPECT_EQ(s.started, std::vector<std::string>{"C:\\old\\Velmir.exe"});
  }
}

TEST_F(Install, AHalfWrittenNewUninstallEntryIsTakenAway) {
  // UninstallString is the sixth of nine values, so five were already written when the add fails.
  sys.fail_add_value = "UninstallString";
  const auto r = install(download, folder, sys);
  EXPECT_EQ(error_of(r), "ERROR: Access is denied.");
  EXPECT_FALSE(sys.registry.contains(std::string(kUninstallKey)));
  // What stays is whole and removable by --uninstall: the program, the Run value, shortcuts.
  EXPECT_TRUE(os::exists(installed));
  EXPECT_EQ(run_value(), "REG_SZ:\"" + installed + "\"");
  EXPECT_TRUE(os::exists(sys.shortcuts[0]));
}

TEST_F(Install, AnEntryFromAnEarlierInstallKeepsItsOlderValues) {
  ASSERT_TRUE(install(download, folder, sys));
  // EstimatedSize comes after NoRepair in the table, so the failing second install never
  // overwrites this changed value.
  sys.registry[std::string(kUninstallKey)]["EstimatedSize"] = "REG_DWORD:77";
  sys.fail_add_value = "NoRepair";
  EXPECT_FALSE(install(download, folder, sys));
  // The entry existed before this install, so the failure keeps it whole instead of deleting the
  // key.
  EXPECT_EQ(sys.registry[std::string(kUninstallKey)].size(), 9u);
  EXPECT_EQ(sys.registry[std::string(kUninstallKey)]["EstimatedSize"], "REG_DWORD:77");
}

TEST_F(Install, AShortcutThatFailsStopsTheShortcutsButNotTheInstall) {
  // The first save fails and the second is never tried, so neither shortcut file exists.
  sys.fail_shortcut = 0;
  ASSERT_TRUE(install(download, folder, sys));
  EXPECT_FALSE(os::exists(sys.shortcuts[0]));
  EXPECT_FALSE(os::exists(sys.shortcuts[1]));
  EXPECT_EQ(sys.registry[std::string(kUninstallKey)].size(), 9u);
}

TEST_F(Install, UninstallRemovesEverythingButTheConfiguration) {
  // "Ana" is a sibling of "Ana Maria", the first word of the folder's parent; a removal that cut
  // the path at the space would reach it.
  const std::string sibling = os::join_path(os::join_path(dir.path(), "Ana"), "keep.txt");
  ASSERT_TRUE(os::create_directories(os::parent_path(sibling)));
  ASSERT_TRUE(os::write_file_atomic(sibling, "not ours"));
  ASSERT_TRUE(install(download, folder, sys));
  ASSERT_TRUE(os::create_directories(data));
  for (const char* name :
       {"session.bin", "spool.dat", "installation_id", "config.json", "spool.lock", "spool-flush.lock", "spool-claims",
        "history.txt", "coverage.json"}) {
    ASSERT_TRUE(os::write_file_atomic(os::join_path(data, name), "x"));
  }
  sys.running = installed;

  const auto remains = uninstall(folder, env, sys);
  EXPECT_TRUE(remains.empty());
  // One stop during the install, with no agent running then, and one during the uninstall.
  EXPECT_EQ(sys.stops, 2);
  // Deleting the Run value may leave its key behind empty.
  EXPECT_TRUE(sys.registry.empty() || (sys.registry == Registry{{std::string(kRunKey), {}}}));
  for (const auto& s : sys.shortcuts) EXPECT_FALSE(os::exists(s));
  for (const char* name :
       {"session.bin", "spool.dat", "installation_id", "spool.lock", "spool-flush.lock", "spool-claims", "history.txt",
        "coverage.json"}) {
    EXPECT_FALSE(os::exists(os::join_path(data, name))) << name;
  }
  // config.json is the only data file that survives.
  EXPECT_TRUE(os::exists(os::join_path(data, "config.json")));
  EXPECT_TRUE(os::exists(sibling));
  EXPECT_EQ(sys.removal_prepared_for, folder);
  ASSERT_EQ(sys.boxes.size(), 1u);
  EXPECT_EQ(sys.boxes[0], std::make_pair(std::string("Velmir was removed from this computer."), false));
  // The delayed removal starts only once the message is gone.
  EXPECT_EQ(sys.boxes_before_removal_started, 1);
}

TEST_F(Install, UninstallWithNothingInstalledHasNothingLeft) {
  const auto remains = uninstall(folder, env, sys);
  EXPECT_TRUE(remains.empty());
  // No program folder exists, so no delayed removal is prepared.
  EXPECT_TRUE(sys.removal_prepared_for.empty());  // no folder, nothing to schedule
  ASSERT_EQ(sys.boxes.size(), 1u);
  EXPECT_EQ(sys.boxes[0].first, "Velmir was removed from this computer.");
}

TEST_F(Install, UninstallSaysWhatRemains) {
  ASSERT_TRUE(install(download, folder, sys));
  // Deleting the uninstall key fails, and removal preparation fails below with "no cmd".
  sys.locked_keys = {std::string(kUninstallKey)};
  // A shortcut that cannot be deleted (a folder in its place).
  ASSERT_TRUE(os::remove_file(sys.shortcuts[1]));
  ASSERT_TRUE(os::create_directories(os::join_path(sys.shortcuts[1], "x")));
  sys.fail_removal = true;
  const std::string history = os::join_path(data, "history.txt");
  // A folder named history.txt with content in it cannot be deleted as a file.
  ASSERT_TRUE(os::create_directories(os::join_path(history, "x")));

  const auto remains = uninstall(folder, env, sys);
  // Each item names what remains and its path, in the order the uninstall tries them; the folder
  // line carries the preparation error.
  EXPECT_EQ(remains, (std::vector<std::string>{"Settings > Apps entry: " + std::string(kUninstallKey),
                                               "shortcut: " + sys.shortcuts[1],
                                               "history of sends: " + history,
                                               "program folder: " + folder + " (no cmd)"}));
  ASSERT_EQ(sys.boxes.size(), 1u);
  EXPECT_EQ(sys.boxes[0].first, removal_message(remains));
  // true marks the message box as an error.
  EXPECT_TRUE(sys.boxes[0].second);
}

// A managed removal (Intune, Configuration Manager) reads the exit status and cannot click a
// message box: --uninstall fails when something remains, and --quiet shows no box.
TEST_F(Install, UninstallCommandStatusAndQuietMode) {
  // Each pass runs a clean uninstall and a stuck one, first with message boxes and then quiet.
  for (const bool quiet : {false, true}) {
    FakeSystem clean;
    os::CaptureConsole c;
    EXPECT_EQ(run_uninstall(folder, env, clean, quiet, c), 0) << quiet;
    EXPECT_EQ(c.stdout_text, "removed. the program folder goes a few seconds after this command ends.\n");
    EXPECT_EQ(clean.boxes.size(), quiet ? 0u : 1u);

    FakeSystem stuck;
    ASSERT_TRUE(install(download, folder, stuck));
    stuck.locked_keys = {std::string(kUninstallKey)};
    os::CaptureConsole left;
    EXPECT_EQ(run_uninstall(folder, env, stuck, quiet, left), 1) << quiet;
    EXPECT_EQ(left.stderr_text, removal_message({"Settings > Apps entry: " + std::string(kUninstallKey)}) + "\n");
    // Quiet changes only the box; the exit status and the console text stay the same.
    EXPECT_EQ(stuck.boxes.size(), quiet ? 0u : 1u);
    // The folder's delayed removal still starts, quiet or not.
    EXPECT_EQ(stuck.removal_prepared_for, folder);
  }
}

TEST_F(Install, UninstallRefusesToRemoveAFolderThatIsNotOurs) {
  // Named Velmir but not under Programs, so it does not qualify for removal.
  const std::string other = os::join_path(dir.path(), "Velmir");
  ASSERT_TRUE(os::create_directories(other));
  const auto remains = uninstall(other, env, sys);
  ASSERT_EQ(remains.size(), 1u);
  EXPECT_TRUE(remains[0].starts_with("program folder (not removed")) << remains[0];
  EXPECT_TRUE(sys.removal_prepared_for.empty());
  // The refusal leaves the folder on disk.
  EXPECT_TRUE(os::is_directory(other));
}

TEST_F(Install, SelfInstallStartsTheInstalledCopyOrSaysWhy) {
  self_install_and_launch(download, folder, sys);
  // After a good install the installed copy is started, not the download.
  EXPECT_EQ(sys.started, std::vector<std::string>{installed});
  EXPECT_TRUE(sys.boxes.empty());

  FakeSystem cannot_start;
  cannot_start.fail_start = true;
  self_install_and_launch(download, folder, cannot_start);
  ASSERT_EQ(cannot_start.boxes.size(), 1u);
  EXPECT_EQ(cannot_start.boxes[0],
            std::make_pair(std::string("Velmir was installed, but could not be started. Open it from the Start menu."),
                           true));

  FakeSystem cannot_install;
  // A failing Run value stops the install, so nothing is started and the box carries reg's text.
  cannot_install.fail_add_value = "VelmirAgent";
  self_install_and_launch(download, folder, cannot_install);
  EXPECT_TRUE(cannot_install.started.empty());
  ASSERT_EQ(cannot_install.boxes.size(), 1u);
  EXPECT_EQ(cannot_install.boxes[0],
            std::make_pair(std::string("Velmir could not be installed.\n\nERROR: Access is denied."), true));
}

TEST_F(Install, CommandLineTexts) {
  {
    os::CaptureConsole c;
    EXPECT_EQ(run_install(download, folder, sys, c), 0);
    EXPECT_EQ(c.stdout_text, "installed: " + installed + "\n");
  }
  {
    FakeSystem s;
    s.fail_add_value = "VelmirAgent";
    os::CaptureConsole c;
    EXPECT_EQ(run_install(download, folder, s, c), 1);
    EXPECT_EQ(c.stderr_text, "could not install: ERROR: Access is denied.\n");
  }
  {
    FakeSystem s;
    os::CaptureConsole c;
    EXPECT_EQ(run_install_autostart(std::string("C:\\a b\\Velmir.exe"), env, s, c), 0);
    EXPECT_EQ(c.stdout_text,
              "installed. the agent will start when CORP\\ana logs in.\n  \"C:\\a b\\Velmir.exe\"\n");
    EXPECT_EQ(s.registry[std::string(kRunKey)][std::string(kRunValue)], "REG_SZ:\"C:\\a b\\Velmir.exe\"");

    os::CaptureConsole removed;
    EXPECT_EQ(run_uninstall_autostart(s, removed), 0);
    EXPECT_EQ(removed.stdout_text, "removed. the agent will no longer start at login.\n");
    os::CaptureConsole again;
    // A second removal fails because the fake registry no longer has the value.
    EXPECT_EQ(run_uninstall_autostart(s, again), 1);
    EXPECT_EQ(again.stderr_text,
              "could not remove autostart: ERROR: The system was unable to find the specified registry key or "
              "value.\n");
  }
  {
    FakeSystem s;
    s.fail_add_value = "VelmirAgent";
    os::CaptureConsole c;
    EXPECT_EQ(run_install_autostart(std::string("C:\\V.exe"), env, s, c), 1);
    EXPECT_EQ(c.stderr_text, "could not register autostart: ERROR: Access is denied.\n");
    os::CaptureConsole lost;
    // The executable's own path could not be found, so nothing is registered and its error is
    // shown.
    EXPECT_EQ(run_install_autostart(std::unexpected(std::string("gone")), env, s, lost), 1);
    EXPECT_EQ(lost.stderr_text, "cannot find this executable: gone\n");
  }
}

}  // namespace
}  // namespace velmir::install
