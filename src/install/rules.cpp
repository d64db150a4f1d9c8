#include "install/rules.h"

#include <algorithm>

#include "os/child_process.h"
#include "os/files.h"
#include "text/unicode.h"

namespace velmir::install {
namespace {

// The uninstall entry shows the build's version, the one the programs' version resources
// and the MSI carry (set for this file in cmake/layers.cmake).
constexpr std::string_view kDisplayVersion = VELMIR_VERSION;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool equal_ascii_case(std::string_view a, std::string_view b) {
  return text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

bool is_windows_absolute(std::string_view p) {
  const bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                     p[1] == ':' && is_separator(p[2]);
  const bool unc = p.size() >= 3 && is_separator(p[0]) && is_separator(p[1]);
  return drive || unc || (!p.empty() && p[0] == '/');
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::optional<std::string> local_app_data_folder(const std::optional<std::string>& variable,
                                                 const std::optional<std::string>& known_folder) {
  if (variable && is_windows_absolute(*variable)) return variable;
  if (known_folder && !known_folder->empty()) return known_folder;
  return std::nullopt;
}

std::string installation_folder(std::string_view local_app_data) {
  return os::join_path(os::join_path(local_app_data, "Programs"), kProductName);
}

std::string installed_file(std::string_view folder) { return os::join_path(folder, kExecutableName); }

bool is_inside_folder(std::string_view path, std::string_view folder) {
  const auto p = path_components(path);
  const auto f = path_components(folder);
  if (f.empty() || p.size() <= f.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (!equal_ascii_case(p[i], f[i])) return false;
  }
  return true;
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

bool is_development_build(std::string_view executable) {
  std::string p = text::to_lower_ascii(executable);
  std::replace(p.begin(), p.end(), '/', '\\');
  return p.find("\\target\\release\\") != std::string::npos ||
         p.find("\\target\\debug\\") != std::string::npos;
}

bool should_self_install(std::string_view executable, std::string_view folder, bool no_install_set) {
  if (no_install_set) return false;
  if (is_inside_folder(executable, folder)) return false;
  if (is_development_build(executable)) return false;
  return true;
}

std::string quoted_path(std::string_view path) { return "\"" + std::string(path) + "\""; }

std::vector<std::string> autostart_reg_args(const std::optional<std::string>& command) {
  if (command) {
    return {"add", std::string(kRunKey), "/v", std::string(kRunValue), "/t", "REG_SZ", "/d", *command, "/f"};
  }
  return {"delete", std::string(kRunKey), "/v", std::string(kRunValue), "/f"};
}

std::uint64_t estimated_size_kib(std::optional<std::uint64_t> bytes) { return bytes ? *bytes / 1024 : 0; }

std::vector<RegValue> uninstall_entry_values(std::string_view installed_file, std::string_view folder,
                                             std::optional<std::uint64_t> size_bytes) {
  const std::string exe(installed_file);
  return {
      {"DisplayName", "REG_SZ", std::string(kProductName)},
      {"DisplayIcon", "REG_SZ", exe},
      {"DisplayVersion", "REG_SZ", std::string(kDisplayVersion)},
      {"Publisher", "REG_SZ", std::string(kProductName)},
      {"InstallLocation", "REG_SZ", std::string(folder)},
      {"UninstallString", "REG_SZ", quoted_path(exe) + " --uninstall"},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
      {"EstimatedSize", "REG_DWORD", std::to_string(estimated_size_kib(size_bytes))},
  };
}

std::vector<std::string> uninstall_value_reg_args(const RegValue& value) {
  return {"add", std::string(kUninstallKey), "/v", value.name, "/t", value.type, "/d", value.data, "/f"};
}

std::string reg_error_text(std::string_view standard_output, std::string_view standard_error) {
  std::string err(text::trim(text::sanitize_utf8(standard_error)));
  if (!err.empty()) return err;
  return std::string(text::trim(text::sanitize_utf8(standard_output)));
}

bool removal_allowed(std::string_view folder, bool absolute) {
  if (!absolute) return false;
  for (const char c : folder) {
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  const auto parts = path_components(folder);
  if (parts.size() < 3) return false;  // a root, "Programs" and "Velmir" at the least
  for (const auto part : parts) {
    if (part == "." || part == "..") return false;
  }
  return equal_ascii_case(parts[parts.size() - 2], "Programs") &&
         equal_ascii_case(parts[parts.size() - 1], kProductName);
}

std::string removal_command_line(std::string_view cmd_exe) {
  return os::quote_argument(cmd_exe) + " /D /V:OFF /C \"ping -n 3 127.0.0.1 >nul & rmdir /s /q \"%" +
         std::string(kRemovalFolderVariable) + "%\"\"";
}

std::string removal_message(const std::vector<std::string>& remains) {
  if (remains.empty()) return "Velmir was removed from this computer.";
  std::string text = "Velmir could not remove everything from this computer. These remain:\n";
  for (const auto& item : remains) {
    text += "\n";
    text += item;
  }
  return text;
}

}  // namespace velmir::install
