#include "accounts/auth.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "storage/session.h"
#include "text/json_fields.h"
#include "text/unicode.h"

namespace velmir::accounts {
namespace {

using storage::Session;

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

struct CallTexts {
  const char* failed;    // transport or status failure
  const char* response;  // body unreadable or not a token response
};
constexpr CallTexts kSignInTexts{"sign-in failed: ", "sign-in response: "};
constexpr CallTexts kRefreshTexts{"refresh failed: ", "refresh response: "};

// Why an auth call gave no session: the text to show, and the HTTP failure when the call
// itself failed (nothing when the answer came but was not a token response).
struct AuthCallError {
  std::string text;
  std::optional<os::HttpError> http;
};

// POSTs `body` to the auth service and turns the answer into a session.
std::expected<Session, AuthCallError> auth_call(AuthPorts& ports, std::string_view auth_url,
                                                std::string_view key, std::string_view path,
                                                const nlohmann::json& body, std::string_view fallback_email,
                                                const CallTexts& texts) {
  os::HttpRequest request;
  request.method = "POST";
  request.url = without_trailing_slashes(auth_url) + std::string(path);
  request.headers = {{"apikey", std::string(key)}, {"Content-Type", "application/json"}};
  // nlohmann::json keeps object keys in ascending byte order, the order the service expects.
  request.body = body.dump();
  request.timeout = kAuthCallTimeout;
  auto answer = ports.send(request);
  if (!answer) return std::unexpected(AuthCallError{texts.failed + answer.error().text, answer.error()});
  auto token = parse_token_response(answer->body);
  if (!token) return std::unexpected(AuthCallError{texts.response + token.error(), std::nullopt});
  Session session = session_from_token(*token, fallback_email, ports.now(), ports.windows_user());
  // Remembered so that its tokens go only where they were issued.
  session.auth_url = storage::auth_service_key(auth_url);
  return session;
}

std::expected<Session, std::string> sign_in_call(AuthPorts& ports, std::string_view auth_url, std::string_view key,
                                                 std::string_view path, const nlohmann::json& body,
                                                 std::string_view fallback_email) {
  auto session = auth_call(ports, auth_url, key, path, body, fallback_email, kSignInTexts);
  if (!session) return std::unexpected(std::move(session.error().text));
  return std::move(*session);
}

std::uint64_t remaining(const Session& s, std::uint64_t now) {
  return s.expires_at > now ? s.expires_at - now : 0;
}

}  // namespace

std::expected<TokenResponse, std::string> parse_token_response(std::string_view body) {
  const auto j = text::parse_json(body);
  if (j.is_discarded()) return std::unexpected(std::string("the answer is not JSON"));
  if (!j.is_object()) return std::unexpected(std::string("the answer is not a JSON object"));
  TokenResponse t;
  auto access = text::field<std::string>(j, "access_token");
  if (!access) return std::unexpected(std::string("access_token missing or not a string"));
  auto refresh = text::field<std::string>(j, "refresh_token");
  if (!refresh) return std::unexpected(std::string("refresh_token missing or not a string"));
  t.access_token = std::move(*access);
  t.refresh_token = std::move(*refresh);
  const auto lifetime = text::optional_field<std::int64_t>(j, "expires_in");
  if (!lifetime) {
    return std::unexpected(std::string(text::member(j, "expires_in")->is_number_integer() ? "expires_in is out of range"
                                                                                         : "expires_in is not an integer"));
  }
  // A negative lifetime would wrap the expiry into the far future.
  if (*lifetime && **lifetime < 0) return std::unexpected(std::string("expires_in is out of range"));
  t.expires_in = *lifetime;
  if (const text::Json* user = text::member(j, "user"); user != nullptr && !user->is_null()) {
    if (!user->is_object()) return std::unexpected(std::string("user is not an object"));
    auto email = text::optional_field<std::string>(*user, "email");
    if (!email) return std::unexpected(std::string("user.email is not a string"));
    t.user_email = std::move(*email);
    // Used only to bind reports to their account: an id of another shape is left out
    // (the e-mail then stands in) rather than failing the sign-in.
    if (const text::Json* id = text::member(*user, "id"); id != nullptr && id->is_string()) {
      t.user_id = id->get<std::string>();
    }
  }
  return t;
}

Session session_from_token(const TokenResponse& token, std::string_view fallback_email, std::uint64_t now,
                           std::string windows_user) {
  const auto lifetime = static_cast<std::uint64_t>(token.expires_in.value_or(3600));
  Session s;
  s.access_token = token.access_token;
  s.refresh_token = token.refresh_token;
  s.expires_at = now > std::numeric_limits<std::uint64_t>::max() - lifetime
                     ? std::numeric_limits<std::uint64_t>::max()
                     : now + lifetime;
  s.email = token.user_email ? *token.user_email : std::string(fallback_email);
  s.windows_user = std::move(windows_user);
  if (token.user_id) s.user_id = *token.user_id;
  return s;
}



std::expected<Session, std::string> sign_in_with_password(AuthPorts& ports, std::string_view auth_url,
                                                          std::string_view publishable_key, std::string_view email,
                                                          std::string_view password) {
  // Command-line arguments on POSIX can hold any bytes; JSON cannot carry them (and the
  // serializer's complaint would quote a byte of the password).
  if (!text::is_valid_utf8(email) || !text::is_valid_utf8(password)) {
    return std::unexpected(std::string(kSignInTexts.failed) + "the e-mail or password is not valid UTF-8");
  }
  const nlohmann::json body = {{"email", email}, {"password", password}};
  return sign_in_call(ports, auth_url, publishable_key, "/auth/v1/token?grant_type=password", body, email);
}

std::expected<Session, std::string> verify_token_hash(AuthPorts& ports, std::string_view auth_url,
                                                      std::string_view publishable_key,
                                                      std::string_view token_hash) {
  const nlohmann::json body = {{"token_hash", token_hash}, {"type", "magiclink"}};
  return sign_in_call(ports, auth_url, publishable_key, "/auth/v1/verify", body, "");
}

AuthState::AuthState(std::string auth_url, std::string publishable_key, std::optional<Session> initial,
                     std::unique_ptr<AuthPorts> ports)
    : auth_url_(std::move(auth_url)),
      publishable_key_(std::move(publishable_key)),
      seen_generation_(storage::session_generation.load()),
      ports_(std::move(ports)) {
  set_cache(std::move(initial));
}

void AuthState::set_cache(std::optional<Session> session) {
  cache_ = std::move(session);
  std::lock_guard lock(account_mutex_);
  account_ = cache_ ? std::optional<std::string>(storage::account_of(*cache_)) : std::nullopt;
}

std::optional<std::string> AuthState::signed_in_account() const {
  std::lock_guard lock(account_mutex_);
  return account_;
}

RefreshFailure classify_refresh_failure(const os::HttpError& error) noexcept {
  const int status = error.status;
  // A client error is the service's word on this refresh token; a request time-out and
  // "too many requests" are not, and neither is any server error or a failed transport.
  if (status >= 400 && status < 500 && status != 408 && status != 429) return RefreshFailure::Refused;
  return RefreshFailure::Unreachable;
}

namespace {

// The same stored sign-in: its refresh token is what a refresh spends.
bool same_session(const std::optional<Session>& a, const std::optional<Session>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->refresh_token == b->refresh_token && a->access_token == b->access_token;
}

// A token with this long left still carries a request through the backend's time-out.
constexpr std::uint64_t kStillUsable = 15;

}  // namespace

std::optional<Session> AuthState::usable_here(std::optional<Session> stored) {
  // Issued by another service (config.json was pointed elsewhere while this process runs):
  // its tokens are not for the services this process talks to. Until a restart takes up
  // the new configuration as a whole, this process has no session.
  if (stored && !stored->auth_url.empty() && stored->auth_url != storage::auth_service_key(auth_url_)) {
    if (warned_service_ != stored->auth_url) {
      ports_->warn("warning: the stored session was issued by " + storage::printable_address(stored->auth_url) +
                   ", but this agent runs with " + storage::printable_address(auth_url_) +
                   " \u2014 restart the agent to use the new configuration\n");
      warned_service_ = stored->auth_url;
    }
    return std::nullopt;
  }
  return stored;
}

bool watch_stored_session(AuthState& state) {
  std::lock_guard guard(state.mutex_);
  auto read = state.ports_->load_session();
  // config.json cannot be read for the moment: nothing has changed that this could tell.
  if (read.unknown) return false;
  auto stored = state.usable_here(std::move(read.session));
  if (same_session(stored, state.cache_)) return false;
  // Refreshed by another process: the same account, new tokens; or another sign-in, or a
  // sign-out. Either way the stored one is what this process uses from now on.
  const bool account_changed =
      !stored || !state.cache_ || storage::account_of(*stored) != storage::account_of(*state.cache_);
  state.set_cache(std::move(stored));
  storage::needs_sign_in = !state.cache_;
  if (account_changed) storage::session_generation.fetch_add(1);
  state.seen_generation_ = storage::session_generation.load();
  return true;
}

std::expected<std::string, std::string> current_access_token(AuthState& state) {
  auto credentials = current_credentials(state);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  return std::move(credentials->token);
}

std::expected<Credentials, std::string> current_credentials(AuthState& state) {
  // Held across the network call: concurrent callers in this process wait for one refresh.
  std::lock_guard guard(state.mutex_);
  AuthPorts& ports = *state.ports_;
  const auto not_signed_in = [&state] {
    state.set_cache(std::nullopt);
    storage::needs_sign_in = true;
    return std::unexpected(std::string("not signed in \u2014 sign in from the Velmir tray icon"));
  };
  const auto unreadable_config = [] {
    return std::unexpected(std::string(
        "config.json cannot be read for the moment \u2014 the session is kept and reports wait until it can"));
  };
  const auto issued = [](const Session& s) { return Credentials{s.access_token, s.user_id, s.email}; };

  const std::uint64_t generation = storage::session_generation.load();
  const bool moved = generation != state.seen_generation_;
  if (moved || !state.cache_) {
    auto read = ports.load_session();
    if (read.unknown) {
      // A sign-out in this process moved the generation: its tokens go whatever the file says.
      if (moved) state.set_cache(std::nullopt);
      state.seen_generation_ = generation;
      if (!state.cache_) return unreadable_config();
    } else {
      state.set_cache(state.usable_here(std::move(read.session)));
    }
  }
  state.seen_generation_ = generation;
  if (!state.cache_) return not_signed_in();
  if (remaining(*state.cache_, ports.now()) >= kRefreshMargin) {
    storage::needs_sign_in = false;
    return issued(*state.cache_);
  }

  // Another process may be refreshing the same session: wait for it, then look at disk.
  const auto lock = ports.lock_refresh();
  Session adopted = *state.cache_;
  if (auto read = ports.load_session(); !read.unknown) {
    auto on_disk = state.usable_here(std::move(read.session));
    // Signed out meanwhile: the cached tokens go with the file, and nothing is refreshed
    // (a refresh would write the session back).
    if (!on_disk) return not_signed_in();
    if (on_disk->access_token != adopted.access_token) adopted = std::move(*on_disk);
  }
  if (remaining(adopted, ports.now()) >= kRefreshMargin) {
    state.set_cache(adopted);
    storage::needs_sign_in = false;
    return issued(adopted);
  }

  const nlohmann::json body = {{"refresh_token", adopted.refresh_token}};
  auto refreshed = auth_call(ports, state.auth_url_, state.publishable_key_, "/auth/v1/token?grant_type=refresh_token",
                             body, adopted.email, kRefreshTexts);
  if (!refreshed) {
    const auto& failure = refreshed.error();
    if (failure.http && classify_refresh_failure(*failure.http) == RefreshFailure::Refused) {
      // The service refused this refresh token: the account must sign in again. session.bin
      // stays, so a sign-in in another process is still picked up at the next call.
      state.set_cache(std::nullopt);
      storage::needs_sign_in = true;
      return std::unexpected(failure.text + "; the stored session was refused, sign in again from the Velmir tray icon");
    }
    // Not an answer about the session: the account stays signed in, its reports wait in the
    // spool under it, and the next call tries the refresh again.
    state.set_cache(adopted);
    if (remaining(adopted, ports.now()) >= kStillUsable) return issued(adopted);
    return std::unexpected(failure.text +
                           "; the auth service could not refresh the session \u2014 the account stays signed in and "
                           "reports wait until a refresh succeeds");
  }
  // The account stays the one that signed in, whatever the answer leaves out.
  if (refreshed->user_id.empty()) refreshed->user_id = adopted.user_id;
  if (adopted.auth_url.empty()) refreshed->auth_url.clear();  // an older file stays as it was
  // Written back only over the session it replaces: one removed or replaced while the
  // refresh ran (a sign-out, another sign-in) is not brought back.
  if (auto read = ports.load_session(); !read.unknown && !same_session(read.session, std::optional<Session>(adopted))) {
    return not_signed_in();
  }
  if (auto saved = ports.save_session(*refreshed); !saved) {
    ports.warn("warning: refreshed but could not persist the session: " + saved.error() + "\n");
  }
  state.set_cache(*refreshed);
  storage::needs_sign_in = false;
  return issued(*refreshed);
}

}  // namespace velmir::accounts
