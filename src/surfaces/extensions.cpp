#include "surfaces/extensions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "os/files.h"
#include "text/json_fields.h"
#include "text/unicode.h"

namespace velmir::surfaces {

const std::array<ProfileRoot, 10> BROWSER_PROFILE_ROOTS = {{
    {"chrome.exe", "Google\\Chrome\\User Data"},
    {"msedge.exe", "Microsoft\\Edge\\User Data"},
    {"brave.exe", "BraveSoftware\\Brave-Browser\\User Data"},
    {"vivaldi.exe", "Vivaldi\\User Data"},
    {"opera.exe", "Opera Software\\Opera Stable"},
    {"arc.exe", "Packages\\TheBrowserCompany.Arc\\LocalCache\\Local\\Arc\\User Data"},
    {"comet.exe", "Perplexity\\Comet\\User Data"},
    {"dia.exe", "TheBrowserCompany\\Dia\\User Data"},
    {"atlas.exe", "OpenAI\\Atlas\\User Data"},
    {"chatgpt atlas.exe", "OpenAI\\Atlas\\User Data"},
}};

// The product's two web domains, as the extension's host permissions name them.
const std::array<std::string_view, 2> EXTENSION_ORIGINS = {
    "https://velmir.app/*",
    "https://velmir.com/*",
};

namespace {

using nlohmann::json;

constexpr std::size_t kMaxProfiles = 24;
constexpr std::uint64_t kMaxSettingsBytes = 8u * 1024 * 1024;
constexpr std::string_view kSettingsFiles[] = {"Preferences", "Secure Preferences"};

class SystemProfileFiles final : public ProfileFiles {
 public:
  bool is_directory(const std::string& path) override { return os::is_directory(path); }
  std::vector<std::string> list_directory(const std::string& path, std::size_t limit) override {
    return os::list_directory(path, limit).value_or(std::vector<std::string>{});
  }
  std::optional<std::uint64_t> file_size(const std::string& path) override {
    return os::file_size(path);
  }
  std::optional<std::string> read_file(const std::string& path) override {
    auto data = os::read_file(path, kMaxSettingsBytes);
    if (!data) return std::nullopt;
    return std::move(*data);
  }
};

// The relative folder in this system's separators.
std::string native(std::string_view folder) {
  std::string out(folder);
  std::replace(out.begin(), out.end(), '\\', os::kPathSeparator);
  return out;
}

bool names_our_origin(const json* hosts) {
  if (hosts == nullptr || !hosts->is_array()) return false;
  for (const auto& h : *hosts) {
    if (!h.is_string()) continue;
    const std::string host = text::to_lower_ascii(h.get_ref<const std::string&>());
    if (std::find(EXTENSION_ORIGINS.begin(), EXTENSION_ORIGINS.end(), host) != EXTENSION_ORIGINS.end()) {
      return true;
    }
  }
  return false;
}

// One entry of extensions.settings: enabled and holding our host permission.
bool is_our_enabled_extension(const json& ext, ProfileFiles& files) {
  if (!ext.is_object()) return false;
  if (const json* state = text::member(ext, "state"); state != nullptr && state->is_number_integer()) {
    // Older profiles: state 1 is enabled.
    const bool enabled = text::as<std::int64_t>(*state) == 1;
    return enabled && names_our_origin(text::member_path(ext, {"manifest", "host_permissions"}));
  }
  // Newer profiles: no disable reason and a started service worker.
  const json* reasons = text::member(ext, "disable_reasons");
  if (reasons == nullptr || !reasons->is_array() || !reasons->empty()) return false;
  if (!text::field<bool>(ext, "has_started_service_worker").value_or(false)) return false;
  if (text::member(ext, "service_worker_registration_info") == nullptr) return false;
  if (const auto path = text::field<std::string>(ext, "path")) {
    // An unpacked extension lives where its path says; a deleted folder is no extension.
    if (os::is_absolute_path(*path) && !files.is_directory(*path)) return false;
  }
  return names_our_origin(text::member_path(ext, {"active_permissions", "explicit_host"}));
}

bool settings_file_has_extension(const std::string& path, ProfileFiles& files) {
  const auto size = files.file_size(path);
  if (!size || *size > kMaxSettingsBytes) return false;
  const auto content = files.read_file(path);
  if (!content) return false;
  const json doc = text::parse_json(*content);
  if (doc.is_discarded()) return false;
  const json* settings = text::member_path(doc, {"extensions", "settings"});
  if (settings == nullptr || !settings->is_object()) return false;
  for (const auto& [id, ext] : settings->items()) {
    if (is_our_enabled_extension(ext, files)) return true;
  }
  return false;
}

ExtensionCache g_cache;

}  // namespace

ProfileFiles& system_profile_files() {
  static SystemProfileFiles files;
  return files;
}

std::optional<std::string_view> browser_profile_root(std::string_view executable) {
  const std::string exe = text::to_lower_ascii(executable);
  for (const auto& r : BROWSER_PROFILE_ROOTS) {
    if (r.executable == exe) return r.folder;
  }
  return std::nullopt;
}

std::optional<std::string> browser_user_data(std::string_view executable, const os::Env& env) {
  const auto root = browser_profile_root(executable);
  if (!root) return std::nullopt;
  const auto base = env.get("LOCALAPPDATA");
  if (!base || base->empty()) return std::nullopt;
  return os::join_path(*base, native(*root));
}

bool browser_installed(std::string_view executable, const os::Env& env, ProfileFiles& files) {
  const auto dir = browser_user_data(executable, env);
  return dir && files.is_directory(*dir);
}

bool extension_in_profiles(std::string_view executable, const os::Env& env, ProfileFiles& files) {
  const auto dir = browser_user_data(executable, env);
  if (!dir || !files.is_directory(*dir)) return false;
  for (const auto& entry : files.list_directory(*dir, kMaxProfiles)) {
    const std::string profile = os::join_path(*dir, entry);
    if (!files.is_directory(profile)) continue;
    for (const std::string_view name : kSettingsFiles) {
      if (settings_file_has_extension(os::join_path(profile, name), files)) return true;
    }
  }
  return false;
}

std::optional<bool> ExtensionCache::get(std::string_view executable, Instant now) {
  std::lock_guard guard(lock_);
  if (!executable_ || *executable_ != executable || now - at_ >= kLifetime) return std::nullopt;
  return present_;
}

void ExtensionCache::put(std::string_view executable, bool present, Instant now) {
  std::lock_guard guard(lock_);
  executable_ = std::string(executable);
  present_ = present;
  at_ = now;
}

bool extension_present(std::string_view executable, const os::Env& env, ProfileFiles& files,
                       Instant now, ExtensionCache& cache) {
  const std::string exe = text::to_lower_ascii(executable);
  if (const auto cached = cache.get(exe, now)) return *cached;
  // The lock is not held while the files are read.
  const bool present = extension_in_profiles(exe, env, files);
  cache.put(exe, present, now);
  return present;
}

bool extension_present(std::string_view executable, const os::Env& env, ProfileFiles& files,
                       Instant now) {
  return extension_present(executable, env, files, now, g_cache);
}

}  // namespace velmir::surfaces
