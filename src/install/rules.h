// Where the agent installs itself per user, what it writes to the registry, and how the
// commands it hands to reg.exe and cmd.exe are spelt. Pure text: the Windows side runs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::install {

inline constexpr std::string_view kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValue = "VelmirAgent";
inline constexpr std::string_view kUninstallKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmir";
// Written by the Windows Installer package (its product code): while it is there, the
// package's own Add/Remove Programs entry stands for the program and ours is not written.
inline constexpr std::string_view kPackageKey = "HKCU\\Software\\Velmir";
inline constexpr std::string_view kPackageValue = "ProductCode";
inline constexpr std::string_view kProductName = "Velmir";
inline constexpr std::string_view kExecutableName = "Velmir.exe";
inline constexpr std::string_view kShortcutName = "Velmir.lnk";
inline constexpr std::string_view kShortcutDescription = "Velmir: AI coaching at work";
// The child environment variable that carries the folder to the delayed removal.
inline constexpr std::string_view kRemovalFolderVariable = "VELMIR_REMOVE_FOLDER";

// The pieces of a path between separators ('\\' and '/'); empty pieces are dropped, so
// "C:\\a\\\\b\\" and "C:/a/b" give the same three.
std::vector<std::string_view> path_components(std::string_view path);

// The user's local application data folder: LOCALAPPDATA when it names an absolute path,
// otherwise the folder the system knows for it. A temporary-files folder is never used:
// cleaners empty it while the Run value keeps pointing there.
std::optional<std::string> local_app_data_folder(const std::optional<std::string>& variable,
                                                 const std::optional<std::string>& known_folder);

// local application data + "Programs" + "Velmir".
std::string installation_folder(std::string_view local_app_data);
// installation folder + "Velmir.exe".
std::string installed_file(std::string_view folder);

// Whether `path` lies below `folder`, comparing whole components with ASCII case folded
// (so "...\\Programs\\VelmirOld\\Velmir.exe" is not inside "...\\Programs\\Velmir").
bool is_inside_folder(std::string_view path, std::string_view folder);

// Whether two paths name the same file, component by component, case-sensitively.
bool same_path(std::string_view a, std::string_view b);

// A path inside a build tree's output: "target\\release" or "target\\debug" between
// separators, in any ASCII case and with either separator.
bool is_development_build(std::string_view executable);

// A no-argument start installs itself unless VELMIR_NO_INSTALL is set (to anything, also
// empty), it already runs from the installation folder, or it is a development build.
bool should_self_install(std::string_view executable, std::string_view folder, bool no_install_set);

// The path in double quotes, as the Run value and the uninstall command hold it.
std::string quoted_path(std::string_view path);

// reg.exe's arguments for set_autostart: "add" with the command, or "delete" without one.
std::vector<std::string> autostart_reg_args(const std::optional<std::string>& command);

struct RegValue {
  std::string name;
  std::string type;  // "REG_SZ" or "REG_DWORD"
  std::string data;
  bool operator==(const RegValue&) const = default;
};

// The installed file's size in KiB, fractions dropped; 0 when it could not be read.
std::uint64_t estimated_size_kib(std::optional<std::uint64_t> bytes);

// The uninstall entry's values in the order they are written.
std::vector<RegValue> uninstall_entry_values(std::string_view installed_file, std::string_view folder,
                                             std::optional<std::uint64_t> size_bytes);

// reg.exe's arguments that write one value of the uninstall entry.
std::vector<std::string> uninstall_value_reg_args(const RegValue& value);

// reg.exe's message when it failed: its standard error, decoded as UTF-8 with invalid bytes
// replaced and trimmed. Some reg.exe builds (Wine's) print their errors on standard output
// instead; that is taken when standard error is empty.
std::string reg_error_text(std::string_view standard_output, std::string_view standard_error);

// Whether the delayed removal may be scheduled for `folder`: an absolute path whose last
// two components are "Programs" and "Velmir" (ASCII case folded), free of quotes and
// control characters. Anything else may be a folder that is not ours.
bool removal_allowed(std::string_view folder, bool absolute);

// cmd.exe's command line for the delayed removal. The folder is not part of it: cmd reads
// it from kRemovalFolderVariable inside one pair of quotes, so a blank, "&", "^" or "%" in
// it is never read as a separator, another command or a variable. /D skips the AutoRun
// commands of the registry, /V:OFF keeps "!" literal; the outer quotes after /C are the
// pair that cmd strips.
std::string removal_command_line(std::string_view cmd_exe);

// What the uninstaller tells the user: that Velmir was removed when nothing remains,
// otherwise which things are still there.
std::string removal_message(const std::vector<std::string>& remains);

}  // namespace velmir::install
