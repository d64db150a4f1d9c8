// The stored sign-in: session.bin in the data directory, protected for the current user.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "os/env.h"

namespace velmir::storage {

struct Session {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;  // Unix seconds
  std::string email;
  std::string windows_user;  // the account that stored it, as current_windows_user gave it
  std::string user_id{};     // the auth service's id of the account; empty in older files
  std::string auth_url{};    // the auth service that issued it; empty in older files
  bool operator==(const Session&) const = default;
};

// The account a report is bound to: the user id, or the e-mail for a session stored
// before ids were kept.
std::string account_of(const Session& session);
// Whether a report bound to `account` may go out under `session`.
bool bound_to(const Session& session, std::string_view account);

// The address the way sessions remember it: without trailing "/"s.
std::string auth_service_key(std::string_view auth_url);

// Incremented by every clear_session; holders of a cached session reload when it moves.
extern std::atomic<std::uint64_t> session_generation;
// True while the process knows of no usable session.
extern std::atomic<bool> needs_sign_in;

std::string session_path(const os::Env& env);

// USERDOMAIN\USERNAME when both are set, else USERNAME alone (possibly empty).
std::string current_windows_user(const os::Env& env);

// The compact JSON that is protected into session.bin, keys in their fixed order.
std::string session_json(const Session& session);
// A Session from JSON text: one object, required keys present with their types, any key
// order, unknown keys ignored, nothing but whitespace after it.
std::optional<Session> parse_session(std::string_view text);

// The stored session when it can be read, decrypted and parsed, belongs to this
// account and was issued by the auth service the configuration names (older files
// without that field are taken as before). A session of another account yields nothing and appends one line to `warnings`;
// so does any session while config.json is there but cannot be used (config_file_problem).
// With `unknown`, it is set when nothing can be told now because config.json cannot be read
// for the moment: that is not a sign-out, and a holder keeps the session it has.
std::optional<Session> load_session(const os::Env& env, std::string& warnings, bool* unknown = nullptr);

// Protects and writes the record as given (the caller fills windows_user). The file is
// replaced in one step, so an interrupted write never loses the session already stored.
[[nodiscard]] std::expected<void, std::string> save_session(const Session& session, const os::Env& env);

// Deletes session.bin, moves session_generation and sets needs_sign_in. A missing file is
// success; a file that is still there afterwards is the error "remove {path}: {why}".
[[nodiscard]] std::expected<void, std::string> clear_session(const os::Env& env);

}  // namespace velmir::storage
