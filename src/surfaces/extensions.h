// Whether the organisation's browser extension is installed and enabled in a browser,
// read from the browser's profile settings files (no browser API, no network).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/env.h"
#include "surfaces/desktop.h"

namespace velmir::surfaces {

struct ProfileRoot {
  std::string_view executable;
  std::string_view folder;  // under LOCALAPPDATA, with Windows separators
};
extern const std::array<ProfileRoot, 10> BROWSER_PROFILE_ROOTS;

// Host permissions that identify the organisation's extension ("https://" + host + "/*").
extern const std::array<std::string_view, 2> EXTENSION_ORIGINS;

// What extension detection reads from disk; the system's files, or a fixture.
class ProfileFiles {
 public:
  virtual ~ProfileFiles() = default;
  virtual bool is_directory(const std::string& path) = 0;
  // Up to `limit` entry names, in listing order; empty when the folder cannot be read.
  virtual std::vector<std::string> list_directory(const std::string& path, std::size_t limit) = 0;
  virtual std::optional<std::uint64_t> file_size(const std::string& path) = 0;
  virtual std::optional<std::string> read_file(const std::string& path) = 0;
};

// The system's files through the OS port.
ProfileFiles& system_profile_files();

// The user-data folder of a browser, relative to LOCALAPPDATA; none for other programs.
std::optional<std::string_view> browser_profile_root(std::string_view executable);

// LOCALAPPDATA joined with the profile root, when both exist; the folder need not exist.
std::optional<std::string> browser_user_data(std::string_view executable, const os::Env& env);

// The browser's user-data folder exists.
bool browser_installed(std::string_view executable, const os::Env& env, ProfileFiles& files);

// The extension is enabled in one of the browser's profiles (no cache).
bool extension_in_profiles(std::string_view executable, const os::Env& env, ProfileFiles& files);

// The last answer, for one executable, reused for 300 s.
class ExtensionCache {
 public:
  static constexpr std::chrono::seconds kLifetime{300};
  std::optional<bool> get(std::string_view executable, Instant now);
  void put(std::string_view executable, bool present, Instant now);

 private:
  std::mutex lock_;
  std::optional<std::string> executable_;
  bool present_ = false;
  Instant at_{};
};

// extension_in_profiles through the cache (the process-wide one unless another is given).
bool extension_present(std::string_view executable, const os::Env& env, ProfileFiles& files,
                       Instant now);
bool extension_present(std::string_view executable, const os::Env& env, ProfileFiles& files,
                       Instant now, ExtensionCache& cache);

}  // namespace velmir::surfaces
