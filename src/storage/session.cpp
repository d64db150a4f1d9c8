#include "storage/session.h"

#include <nlohmann/json.hpp>

#include "os/files.h"
#include "os/protect.h"
#include "storage/config.h"
#include "text/json_fields.h"
#include "text/unicode.h"

namespace velmir::storage {

std::atomic<std::uint64_t> session_generation{0};
std::atomic<bool> needs_sign_in{false};

namespace {

// A session is a few kilobytes of tokens; a larger file is not one.
constexpr std::size_t kMaxSessionFileBytes = std::size_t{1} << 20;

// Same length and equal when ASCII letters are compared without case; other bytes exactly.
bool same_account(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

}  // namespace

std::string account_of(const Session& session) { return session.user_id.empty() ? session.email : session.user_id; }

bool bound_to(const Session& session, std::string_view account) {
  // Records bound while the session had no id carry the e-mail.
  return account == session.user_id ? !account.empty() : account == session.email && !account.empty();
}

std::string auth_service_key(std::string_view auth_url) {
  while (auth_url.ends_with('/')) auth_url.remove_suffix(1);
  return std::string(auth_url);
}

std::string session_path(const os::Env& env) { return os::join_path(data_dir(env), "session.bin"); }

std::string current_windows_user(const os::Env& env) {
  const std::string user = env.get("USERNAME").value_or("");
  const std::string domain = env.get("USERDOMAIN").value_or("");
  if (!user.empty() && !domain.empty()) return domain + "\\" + user;
  return user;
}

std::string session_json(const Session& session) {
  nlohmann::ordered_json j;
  j["access_token"] = session.access_token;
  j["refresh_token"] = session.refresh_token;
  j["expires_at"] = session.expires_at;
  j["email"] = session.email;
  j["windows_user"] = session.windows_user;
  if (!session.user_id.empty()) j["user_id"] = session.user_id;
  if (!session.auth_url.empty()) j["auth_url"] = session.auth_url;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Session> parse_session(std::string_view text) {
  const auto j = text::parse_json(text);
  auto access = text::field<std::string>(j, "access_token");
  auto refresh = text::field<std::string>(j, "refresh_token");
  auto email = text::field<std::string>(j, "email");
  const auto expires = text::field<std::uint64_t>(j, "expires_at");
  // Older files have no windows_user; a null one is damage, not an older file.
  auto user = text::member(j, "windows_user") != nullptr ? text::field<std::string>(j, "windows_user")
                                                         : std::expected<std::string, text::FieldError>();
  if (!access || !refresh || !email || !expires || !user) return std::nullopt;
  // Both came later: absent in older files, never null.
  auto user_id = text::member(j, "user_id") != nullptr ? text::field<std::string>(j, "user_id")
                                                       : std::expected<std::string, text::FieldError>();
  auto issuer = text::member(j, "auth_url") != nullptr ? text::field<std::string>(j, "auth_url")
                                                       : std::expected<std::string, text::FieldError>();
  if (!user_id || !issuer) return std::nullopt;
  return Session{std::move(*access), std::move(*refresh), *expires, std::move(*email), std::move(*user),
                 std::move(*user_id), std::move(*issuer)};
}

std::optional<Session> load_session(const os::Env& env, std::string& warnings, bool* unknown) {
  if (unknown != nullptr) *unknown = false;
  // The session belongs to the auth service config.json names; without that file every
  // endpoint falls back to the built-in hosts, which must not receive its tokens. The file
  // is read once: a second reading in the middle of a rewrite would name another service.
  const auto config = load_config_checked(env);
  if (!config) {
    warnings += "warning: " + text::escape_controls(config.error()) +
                " \u2014 the stored session is not used until it can be read or a sign-in rewrites it\n";
    if (unknown != nullptr) *unknown = true;
    return std::nullopt;
  }
  const auto blob = os::read_file(session_path(env), kMaxSessionFileBytes);
  if (!blob) return std::nullopt;
  const auto plain = os::unprotect(*blob);
  if (!plain) return std::nullopt;
  auto session = parse_session(*plain);
  if (!session) return std::nullopt;
  // A token goes only to the service that issued it and the backend that trusts it: with
  // config.json gone the endpoints fall back to the hosted ones.
  if (!session->auth_url.empty() && session->auth_url != auth_service_key(config->supabase_url)) {
    warnings += "warning: the stored session was issued by " + printable_address(session->auth_url) +
                ", not by the configured auth service \u2014 sign in again\n";
    return std::nullopt;
  }
  const std::string current = current_windows_user(env);
  if (session->windows_user.empty() || current.empty() || same_account(session->windows_user, current)) {
    return session;
  }
  // Both names come from outside (the file, the environment) and end up on a terminal.
  warnings += "the stored session belongs to " + text::escape_controls(session->windows_user) + " but this is " +
              text::escape_controls(current) +
              " \u2014 sign in again\n";
  return std::nullopt;
}

std::expected<void, std::string> save_session(const Session& session, const os::Env& env) {
  const std::string path = session_path(env);
  const std::string dir = os::parent_path(path);
  if (auto made = os::create_directories(dir); !made) {
    return std::unexpected("create " + dir + ": " + made.error());
  }
  const auto blob = os::protect(session_json(session));
  if (!blob) return std::unexpected(blob.error());
  if (auto written = os::write_file_atomic(path, *blob, os::FileAccess::OwnerOnly); !written) {
    return std::unexpected("write " + path + ": " + written.error());
  }
  return {};
}

std::expected<void, std::string> clear_session(const os::Env& env) {
  const std::string path = session_path(env);
  const auto removed = os::remove_file(path);
  session_generation.fetch_add(1);
  needs_sign_in.store(true);
  // Not being able to delete what is already gone is fine; a session left behind is not:
  // it still signs this account in.
  if (!removed && os::exists(path)) return std::unexpected("remove " + path + ": " + removed.error());
  return {};
}

}  // namespace velmir::storage
