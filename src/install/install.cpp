#include "install/install.h"

#include "install/rules.h"
#include "os/files.h"
#include "reporting/coverage_status.h"
#include "reporting/history.h"
#include "reporting/spool.h"
#include "storage/config.h"
#include "storage/session.h"

namespace velmir::install {
namespace {

using namespace std::chrono_literals;

constexpr int kCopyAttempts = 30;
// The program copies itself whole; no build of it comes near this.
constexpr std::size_t kMaxProgramBytes = std::size_t{512} << 20;

// The new program goes to a temporary file beside the installed one and is renamed over
// it, so a copy that breaks off never leaves a truncated Velmir.exe. The rename fails
// while the old program still runs: that is what the attempts wait out.
std::expected<void, std::string> replace_installed_file(const std::string& executable, const std::string& target,
                                                        InstallSystem& system) {
  std::string last_error;
  for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
    auto data = os::read_file(executable, kMaxProgramBytes);
    if (data) {
      auto written = os::write_file_atomic(target, *data);
      if (written) return {};
      last_error = written.error();
    } else {
      last_error = data.error();
    }
    if (attempt < kCopyAttempts) system.pause(250ms);
  }
  return std::unexpected("could not replace " + target + ": " + last_error);
}

std::expected<void, std::string> write_uninstall_entry(const std::string& installed, const std::string& folder,
                                                       InstallSystem& system) {
  const bool existed = system.run_reg({"query", std::string(kUninstallKey)}).has_value();
  for (const auto& value : uninstall_entry_values(installed, folder, os::file_size(installed))) {
    auto written = system.run_reg(uninstall_value_reg_args(value));
    if (!written) {
      // A half-written new entry would show in Settings > Apps without a way to remove the
      // program; an entry that was there before still holds its older values, so it stays.
      if (!existed) (void)system.run_reg({"delete", std::string(kUninstallKey), "/f"});
      return std::unexpected(written.error());
    }
  }
  return {};
}

bool installed_by_package(InstallSystem& system) {
  return system.run_reg({"query", std::string(kPackageKey), "/v", std::string(kPackageValue)}).has_value();
}

std::expected<std::string, std::string> install_steps(const std::string& executable, const std::string& folder,
                                                      InstallSystem& system) {
  if (auto made = os::create_directories(folder); !made) {
    return std::unexpected("create " + folder + ": " + made.error());
  }
  const std::string installed = installed_file(folder);
  if (!same_path(executable, installed)) {
    if (auto copied = replace_installed_file(executable, installed, system); !copied) {
      return std::unexpected(copied.error());
    }
  }
  if (auto run = system.run_reg(autostart_reg_args(quoted_path(installed))); !run) {
    return std::unexpected(run.error());
  }
  const Shortcut shortcut{installed, installed, std::string(kShortcutDescription), folder};
  for (const auto& path : system.shortcut_paths()) {
    // Shortcuts are a convenience: the first one that fails ends this step, not the install.
    if (!system.save_shortcut(path, shortcut)) break;
  }
  // Under a Windows Installer package a second entry would list the program twice, and
  // removing it through ours would leave the package registered.
  if (!installed_by_package(system)) {
    if (auto entry = write_uninstall_entry(installed, folder, system); !entry) {
      return std::unexpected(entry.error());
    }
  }
  return installed;
}

}  // namespace

std::expected<std::string, std::string> install(const std::string& executable, const std::string& folder,
                                                InstallSystem& system) {
  const auto stopped = system.stop_running_agent();
  auto result = install_steps(executable, folder, system);
  // The user had an agent running before this attempt: a failed install must not leave
  // them without one.
  if (!result && stopped) (void)system.start_program(*stopped);
  return result;
}

std::vector<std::string> remove_local_data(const os::Env& env) {
  std::vector<std::string> remains;
  (void)storage::clear_session(env);  // what remains is checked below
  const std::string session = storage::session_path(env);
  if (os::exists(session)) remains.push_back("stored sign-in: " + session);
  const std::string data = storage::data_dir(env);
  const std::string spool = reporting::spool_path(data);
  (void)os::remove_file(spool);
  if (os::exists(spool)) remains.push_back("undelivered reports: " + spool);
  // The spool's lock files hold nothing; a running flush elsewhere is not stopped by this.
  (void)os::remove_file(reporting::spool_lock_path(spool));
  (void)os::remove_file(reporting::flush_lock_path(spool));
  (void)os::remove_file(reporting::claims_path(spool));
  // A count, nothing personal; it goes with the rest.
  (void)os::remove_file(os::join_path(data, "unreported.txt"));
  // The employee's own history of sends (no text, but theirs): it leaves with the agent.
  const std::string history = reporting::history_path(data);
  (void)os::remove_file(history);
  if (os::exists(history)) remains.push_back("history of sends: " + history);
  // What the agent last wrote for --status of how well it watched.
  const std::string coverage = reporting::coverage_status_path(data);
  (void)os::remove_file(coverage);
  if (os::exists(coverage)) remains.push_back("coverage status: " + coverage);
  const std::string id = os::join_path(data, "installation_id");
  (void)os::remove_file(id);
  if (os::exists(id)) remains.push_back("installation id: " + id);
  return remains;
}

std::vector<std::string> uninstall(const std::string& folder, const os::Env& env, InstallSystem& system,
                                   bool show_message) {
  std::vector<std::string> remains;
  (void)system.stop_running_agent();

  (void)system.run_reg(autostart_reg_args(std::nullopt));
  if (system.run_reg({"query", std::string(kRunKey), "/v", std::string(kRunValue)})) {
    remains.push_back("start at sign-in: the value " + std::string(kRunValue) + " under " + std::string(kRunKey));
  }
  (void)system.run_reg({"delete", std::string(kUninstallKey), "/f"});
  if (system.run_reg({"query", std::string(kUninstallKey)})) {
    remains.push_back("Settings > Apps entry: " + std::string(kUninstallKey));
  }
  for (const auto& path : system.shortcut_paths()) {
    (void)os::remove_file(path);
    if (os::exists(path)) remains.push_back("shortcut: " + path);
  }

  for (auto& left : remove_local_data(env)) remains.push_back(std::move(left));

  PreparedStart removal;
  if (os::is_directory(folder)) {
    if (!removal_allowed(folder, os::is_absolute_path(folder))) {
      remains.push_back("program folder (not removed: it is not a Programs\\Velmir folder): " + folder);
    } else if (auto prepared = system.prepare_folder_removal(folder); prepared) {
      removal = std::move(*prepared);
    } else {
      remains.push_back("program folder: " + folder + " (" + prepared.error() + ")");
    }
  }

  if (show_message) system.message_box(removal_message(remains), !remains.empty());
  // The removal waits about two seconds and then needs this process gone (its program file
  // is in the folder): it starts once the message is dismissed, not while it is open.
  if (removal) removal();
  return remains;
}

int run_uninstall(const std::string& folder, const os::Env& env, InstallSystem& system, bool quiet,
                  os::Console& console) {
  const auto remains = uninstall(folder, env, system, !quiet);
  if (remains.empty()) {
    console.out("removed. the program folder goes a few seconds after this command ends.\n");
    return 0;
  }
  console.err(removal_message(remains) + "\n");
  return 1;
}

void self_install_and_launch(const std::string& executable, const std::string& folder, InstallSystem& system) {
  auto installed = install(executable, folder, system);
  if (!installed) {
    system.message_box("Velmir could not be installed.\n\n" + installed.error(), true);
    return;
  }
  if (!system.start_program(*installed)) {
    system.message_box("Velmir was installed, but could not be started. Open it from the Start menu.", true);
  }
}

int run_install(const std::string& executable, const std::string& folder, InstallSystem& system,
                os::Console& console) {
  auto installed = install(executable, folder, system);
  if (!installed) {
    console.err("could not install: " + installed.error() + "\n");
    return 1;
  }
  console.out("installed: " + *installed + "\n");
  return 0;
}

int run_install_autostart(const std::expected<std::string, std::string>& executable, const os::Env& env,
                          InstallSystem& system, os::Console& console) {
  if (!executable) {
    console.err("cannot find this executable: " + executable.error() + "\n");
    return 1;
  }
  const std::string command = quoted_path(*executable);
  if (auto set = system.run_reg(autostart_reg_args(command)); !set) {
    console.err("could not register autostart: " + set.error() + "\n");
    return 1;
  }
  console.out("installed. the agent will start when " + storage::current_windows_user(env) + " logs in.\n");
  console.out("  " + command + "\n");
  return 0;
}

int run_uninstall_autostart(InstallSystem& system, os::Console& console) {
  if (auto removed = system.run_reg(autostart_reg_args(std::nullopt)); !removed) {
    console.err("could not remove autostart: " + removed.error() + "\n");
    return 1;
  }
  console.out("removed. the agent will no longer start at login.\n");
  return 0;
}

}  // namespace velmir::install
