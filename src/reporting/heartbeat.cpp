#include "reporting/heartbeat.h"

#include "os/digest.h"
#include "os/files.h"
#include "reporting/records.h"
#include "storage/session.h"
#include "storage/version.h"
#include "text/hex.h"
#include "text/unicode.h"

namespace velmir::reporting {

namespace {

bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <typename T>
void append_le(std::string& out, T value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    out += static_cast<char>(i < sizeof(T) ? (value >> (8 * i)) & 0xFF : 0);
  }
}

}  // namespace

bool is_installation_id(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::string new_installation_id(const InstallationSeed& seed) {
  std::string input;
  if (seed.computer_name) input += *seed.computer_name;
  input += seed.windows_user;
  append_le(input, seed.unix_nanos, 16);  // an unsigned 128-bit count, little-endian
  append_le(input, seed.process_id, 4);
  auto d = os::sha256(input);
  d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x40);
  d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
  // 8-4-4-4-12 groups of the first 16 bytes.
  const std::string hex = text::hex_lower(std::span<const std::uint8_t>(d.data(), 16));
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20, 12);
}

std::string installation_id_value(const std::string& data_dir, const InstallationSeed& seed) {
  const auto path = os::join_path(data_dir, "installation_id");
  if (const auto stored = os::read_file(path, 4096)) {
    const auto trimmed = text::trim(*stored);
    if (is_installation_id(trimmed)) return std::string(trimmed);
  }
  auto id = new_installation_id(seed);
  // A failure to store it only means a new identifier next time.
  if (os::create_directories(data_dir)) (void)os::write_file_atomic(path, id);
  return id;
}

std::optional<std::string> device_name(const os::Env& env) {
  auto name = env.get("COMPUTERNAME");
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::string heartbeat_json(std::string_view installation_id,
                           const std::optional<std::string>& device_name,
                           const std::optional<nlohmann::ordered_json>& coverage) {
  nlohmann::ordered_json j;
  j["browser"] = "Velmir Agent (Windows)";
  if (coverage) j["coverage"] = *coverage;
  j["device_name"] = device_name ? nlohmann::ordered_json(*device_name) : nlohmann::ordered_json();
  j["extension_version"] = std::string(storage::build_version());
  j["installation_id"] = installation_id;
  j["is_enabled"] = true;
  j["os"] = "Windows";
  return indented_json(j);
}

bool send_heartbeat(const Backend& backend, const std::function<std::string()>& installation_id,
                    const std::optional<std::string>& device_name,
                    const std::function<std::optional<nlohmann::ordered_json>()>& coverage) {
  const auto token = backend.access_token();
  if (!token) return false;
  const auto body = heartbeat_json(installation_id(), device_name, coverage ? coverage() : std::nullopt);
  return call_backend(backend, "POST", "/coverage/heartbeat", *token, body).has_value();
}

}  // namespace velmir::reporting
