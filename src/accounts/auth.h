// The auth service client: password grant, magic-link verification, refresh grant, and
// the access-token provider every backend call goes through.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/http.h"
#include "os/env.h"
#include "storage/config.h"
#include "storage/session.h"

namespace velmir::accounts {

// Serialises refreshes across every agent process of the user's logon session.
inline constexpr std::string_view kSessionRefreshMutex = "Local\\VelmirSessionRefresh";
// How long a refresh waits for another process's refresh before going ahead anyway.
inline constexpr std::chrono::milliseconds kRefreshLockWait{30'000};
// Each auth service call as a whole: a stalled network must not hang the reporter thread
// or the sign-in command for ever.
inline constexpr std::chrono::milliseconds kAuthCallTimeout{30'000};
// A cached token with fewer seconds left than this is refreshed before use.
inline constexpr std::uint64_t kRefreshMargin = 120;

// Body of every successful auth call. Unknown keys are ignored.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::int64_t> expires_in;  // seconds; absent or null: 3600
  std::optional<std::string> user_email;   // user.email, when both are present and not null
  std::optional<std::string> user_id{};    // user.id, likewise
};

// Parses a token response; the error says what is wrong with it.
[[nodiscard]] std::expected<TokenResponse, std::string> parse_token_response(std::string_view body);

// `now` is Unix seconds; `windows_user` the account that stores the session.
storage::Session session_from_token(const TokenResponse& token, std::string_view fallback_email,
                                    std::uint64_t now, std::string windows_user);

// What the stored session reads as: a session, none (no one signed in), or nothing that can
// be told now (config.json cannot be read for the moment), which is no sign-out: whoever
// holds a session keeps it.
struct StoredSession {
  StoredSession() = default;
  StoredSession(std::optional<storage::Session> s) : session(std::move(s)) {}  // NOLINT: a read that could tell
  static StoredSession unknown_now() {
    StoredSession s;
    s.unknown = true;
    return s;
  }
  std::optional<storage::Session> session;
  bool unknown = false;
};

// What the auth client reaches outside its memory. The system's version works on the
// real session file, clock, network and cross-process lock; tests give their own.
class AuthPorts {
 public:
  virtual ~AuthPorts() = default;
  // One request through a fresh HTTP client.
  virtual std::expected<os::HttpResponse, os::HttpError> send(const os::HttpRequest& request) = 0;
  virtual std::uint64_t now() = 0;  // Unix seconds, 0 before 1970
  virtual std::string windows_user() = 0;
  virtual StoredSession load_session() = 0;
  virtual std::expected<void, std::string> save_session(const storage::Session& session) = 0;
  // Waits up to kRefreshLockWait for the cross-process refresh lock and holds it until the
  // returned object goes away (held or not: the refresh goes ahead either way). Nothing
  // when the lock cannot be created.
  virtual std::shared_ptr<void> lock_refresh() = 0;
  virtual void warn(std::string_view line) = 0;  // one line to standard error
};

[[nodiscard]] std::expected<storage::Session, std::string> sign_in_with_password(AuthPorts& ports, std::string_view auth_url,
                                                                   std::string_view publishable_key,
                                                                   std::string_view email,
                                                                   std::string_view password);

[[nodiscard]] std::expected<storage::Session, std::string> verify_token_hash(AuthPorts& ports, std::string_view auth_url,
                                                               std::string_view publishable_key,
                                                               std::string_view token_hash);

// How a refresh that did not succeed leaves the account. Only an answer that refuses the
// refresh token signs the user out; an auth service that cannot be reached, times out or
// fails on its side keeps the account, and its reports wait in the spool.
enum class RefreshFailure : std::uint8_t {
  Refused,      // 400 invalid_grant, 401, 403 and the other client errors: sign in again
  Unreachable,  // transport error, time-out, 408, 429, 5xx, an answer that is not a token
};
RefreshFailure classify_refresh_failure(const os::HttpError& error) noexcept;

// A bearer token and the account it belongs to.
struct Credentials {
  std::string token;
  std::string user_id;  // empty for a session stored before ids were kept
  std::string email;
};

// One per process, shared by every thread that calls the backend.
class AuthState {
 public:
  // The cache starts with `initial` and the seen generation with session_generation now.
  AuthState(std::string auth_url, std::string publishable_key, std::optional<storage::Session> initial,
            std::unique_ptr<AuthPorts> ports);

  AuthPorts& ports() { return *ports_; }

  // The account of the session this process uses, from memory: never waits on the
  // network or a file, so any thread may ask (the hooks do, before queuing a report).
  std::optional<std::string> signed_in_account() const;

 private:
  friend std::expected<Credentials, std::string> current_credentials(AuthState& state);
  friend bool watch_stored_session(AuthState& state);
  void set_cache(std::optional<storage::Session> session);  // with mutex_ held
  // `stored` when it was issued by the auth service this process runs with; with mutex_ held.
  std::optional<storage::Session> usable_here(std::optional<storage::Session> stored);

  std::string auth_url_;
  std::string publishable_key_;
  std::mutex mutex_;
  std::optional<storage::Session> cache_;
  std::uint64_t seen_generation_;
  std::unique_ptr<AuthPorts> ports_;
  mutable std::mutex account_mutex_;
  std::optional<std::string> account_;  // account_of(*cache_), kept apart for readers
  std::string warned_service_;          // the other service last warned about
};



// A bearer token with at least two minutes left, refreshing the stored session when
// needed. The error text is for the caller to show; no token is ever part of it.
[[nodiscard]] std::expected<std::string, std::string> current_access_token(AuthState& state);
[[nodiscard]] std::expected<Credentials, std::string> current_credentials(AuthState& state);

// Reads the stored session and, when it is gone or another one (a sign-out or sign-in by
// another process), drops the cached tokens and takes the stored one. True when it
// changed. The reporter thread calls it on every turn.
bool watch_stored_session(AuthState& state);

}  // namespace velmir::accounts
