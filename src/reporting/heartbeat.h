// The coverage heartbeat: tells the backend that this installation is alive and watching,
// under a stable identifier kept in "installation_id" in the data directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "os/env.h"
#include "reporting/backend.h"

namespace velmir::reporting {

// What a new identifier is derived from.
struct InstallationSeed {
  std::optional<std::string> computer_name;  // COMPUTERNAME
  std::string windows_user;
  std::uint64_t unix_nanos = 0;
  std::uint32_t process_id = 0;
};

// 36 bytes, "-" at 8, 13, 18 and 23, ASCII hex digits (either case) elsewhere.
bool is_installation_id(std::string_view text) noexcept;
// A version-4 shaped UUID from the SHA-256 of the seed, lowercase.
std::string new_installation_id(const InstallationSeed& seed);
// The identifier in `data_dir`'s "installation_id", created (and stored, best effort)
// when the file is missing or does not hold one.
std::string installation_id_value(const std::string& data_dir, const InstallationSeed& seed);

// COMPUTERNAME, or nothing when it is unset or empty.
std::optional<std::string> device_name(const os::Env& env);

// The body, keys in ascending order, indented like every other body. Without `coverage`
// it is exactly the body a backend that refuses unknown keys expects.
std::string heartbeat_json(std::string_view installation_id,
                           const std::optional<std::string>& device_name,
                           const std::optional<nlohmann::ordered_json>& coverage = std::nullopt);

// Sends one heartbeat; true when the backend took it. Without a token nothing is sent and
// no identifier is made (nor `coverage` asked). Failures are silent: the heartbeat simply
// stays due.
bool send_heartbeat(const Backend& backend, const std::function<std::string()>& installation_id,
                    const std::optional<std::string>& device_name,
                    const std::function<std::optional<nlohmann::ordered_json>()>& coverage = {});

}  // namespace velmir::reporting
