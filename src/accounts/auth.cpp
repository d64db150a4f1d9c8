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

// POSTs `body` to the auth service and turns the answer into a session.
std::expected<Session, std::string> auth_call(AuthPorts& ports, std::string_view auth_url,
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
  if (!answer) return std::unexpected(texts.failed + answer.error().text);
  auto token = parse_token_response(answer->body);
  if (!token) return std::unexpected(texts.response + token.error());
  return session_from_token(*token, fallback_email, ports.now(), ports.windows_user());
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
  return auth_call(ports, auth_url, publishable_key, "/auth/v1/token?grant_type=password", body, email,
                   kSignInTexts);
}

std::expected<Session, std::string> verify_token_hash(AuthPorts& ports, std::string_view auth_url,
                                                      std::string_view publishable_key,
                                                      std::string_view token_hash) {
  const nlohmann::json body = {{"token_hash", token_hash}, {"type", "magiclink"}};
  return auth_call(ports, auth_url, publishable_key, "/auth/v1/verify", body, "", kSignInTexts);
}

AuthState::AuthState(std::string auth_url, std::string publishable_key, std::optional<Session> initial,
                     std::unique_ptr<AuthPorts> ports)
    : auth_url_(std::move(auth_url)),
      publishable_key_(std::move(publishable_key)),
      cache_(std::move(initial)),
      seen_generation_(storage::session_generation.load()),
      ports_(std::move(ports)) {}

std::expected<std::string, std::string> current_access_token(AuthState& state) {
  // Held across the network call: concurrent callers in this process wait for one refresh.
  std::lock_guard guard(state.mutex_);
  AuthPorts& ports = *state.ports_;

  const std::uint64_t generation = storage::session_generation.load();
  if (generation != state.seen_generation_ || !state.cache_) state.cache_ = ports.load_session();
  state.seen_generation_ = generation;
  if (!state.cache_) {
    storage::needs_sign_in = true;
    return std::unexpected(std::string("not signed in \u2014 sign in from the Velmir tray icon"));
  }
  if (remaining(*state.cache_, ports.now()) >= kRefreshMargin) {
    storage::needs_sign_in = false;
    return state.cache_->access_token;
  }

  // Another process may be refreshing the same session: wait for it, then look at disk.
  const auto lock = ports.lock_refresh();
  Session adopted = *state.cache_;
  if (auto on_disk = ports.load_session(); on_disk && on_disk->access_token != adopted.access_token) {
    adopted = std::move(*on_disk);
  }
  if (remaining(adopted, ports.now()) >= kRefreshMargin) {
    state.cache_ = adopted;
    storage::needs_sign_in = false;
    return adopted.access_token;
  }

  const nlohmann::json body = {{"refresh_token", adopted.refresh_token}};
  auto refreshed = auth_call(ports, state.auth_url_, state.publishable_key_, "/auth/v1/token?grant_type=refresh_token",
                             body, adopted.email, kRefreshTexts);
  if (!refreshed) {
    // session.bin stays: the next call reads it again and retries.
    state.cache_.reset();
    storage::needs_sign_in = true;
    return std::unexpected(refreshed.error() +
                           "; the stored session was refused, sign in again from the Velmir tray icon");
  }
  if (auto saved = ports.save_session(*refreshed); !saved) {
    ports.warn("warning: refreshed but could not persist the session: " + saved.error() + "\n");
  }
  state.cache_ = *refreshed;
  storage::needs_sign_in = false;
  return refreshed->access_token;
}

}  // namespace velmir::accounts
