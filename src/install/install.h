// Install, uninstall, self-install and the autostart commands, as sequences of steps over
// a small set of system operations. The Windows side provides them (reg.exe, the shell's
// shortcut objects, the running agent's tray window, cmd.exe, message boxes); tests give
// fakes. Files are handled here through the OS port.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/console.h"
#include "os/env.h"

namespace velmir::install {

struct Shortcut {
  std::string target;             // the installed file
  std::string icon;               // the installed file, index 0
  std::string description;        // kShortcutDescription
  std::string working_directory;  // the installation folder
};

// A child process prepared but not yet running; start() lets it go.
using PreparedStart = std::function<void()>;

class InstallSystem {
 public:
  virtual ~InstallSystem() = default;

  // Asks a running agent to quit and waits for its process to end (up to 10 s). The
  // executable of the agent that ended, so that a failed install can start it again;
  // nothing when none was running or it did not end.
  virtual std::optional<std::string> stop_running_agent() = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
  // Runs reg.exe with the arguments. Error: "running reg.exe: " + the system's text when it
  // could not start, or its trimmed standard error when it exited with another status.
  virtual std::expected<void, std::string> run_reg(const std::vector<std::string>& args) = 0;
  // The Start menu and desktop shortcut paths, in that order, of the folders that resolve.
  virtual std::vector<std::string> shortcut_paths() = 0;
  // Makes one shortcut (the Windows side keeps a COM apartment for it).
  virtual std::expected<void, std::string> save_shortcut(const std::string& path, const Shortcut& shortcut) = 0;
  // Starts a program with no arguments and does not wait for it.
  virtual std::expected<void, std::string> start_program(const std::string& path) = 0;
  // Prepares the delayed removal of the installation folder (started later, once this
  // process is about to end).
  virtual std::expected<PreparedStart, std::string> prepare_folder_removal(const std::string& folder) = 0;
  virtual void message_box(const std::string& text, bool error) = 0;
};

// Stops a running agent, copies the program into `folder`, registers it to start at
// sign-in, makes the shortcuts and writes the uninstall entry (not when a Windows Installer
// package installed the program: its own entry stands for it). The installed file's path,
// or the first failing step's error text (a running agent it stopped is started again).
[[nodiscard]] std::expected<std::string, std::string> install(const std::string& executable, const std::string& folder,
                                                InstallSystem& system);

// Deletes the local data that an uninstall takes away (session, spool and its lock files,
// installation id, history of sends; config.json and the data directory stay). What could not be deleted.
std::vector<std::string> remove_local_data(const os::Env& env);

// Undoes install and deletes the local data (session, spool, installation id; config.json
// stays), then, with `show_message`, tells the user in a message box what, if anything,
// remains. Returns what remains.
std::vector<std::string> uninstall(const std::string& folder, const os::Env& env, InstallSystem& system,
                                   bool show_message = true);

// "--uninstall": status 1 when something remains, so that a managed removal (Intune,
// Configuration Manager) sees it; `quiet` leaves the message box out for unattended runs.
// What remains is printed as well, for a console or a log that captures it.
int run_uninstall(const std::string& folder, const os::Env& env, InstallSystem& system, bool quiet,
                  os::Console& console);

// The no-argument start of a downloaded copy: install, start the installed copy, and say
// in a message box what went wrong.
void self_install_and_launch(const std::string& executable, const std::string& folder, InstallSystem& system);

// "--install": "installed: " + path, or "could not install: " + error and status 1.
int run_install(const std::string& executable, const std::string& folder, InstallSystem& system,
                os::Console& console);

// "--install-autostart" and "--uninstall-autostart".
int run_install_autostart(const std::expected<std::string, std::string>& executable, const os::Env& env,
                          InstallSystem& system, os::Console& console);
int run_uninstall_autostart(InstallSystem& system, os::Console& console);

}  // namespace velmir::install
