// AuthPorts over memory: a settable clock, a session "file", scripted HTTP answers.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "accounts/auth.h"

namespace velmir::testing {

struct FakeAuthPorts final : accounts::AuthPorts {
  // Expiry times are built as offsets from this clock, and now() returns it unchanged.
  std::uint64_t clock = 1'000'000;
  std::optional<storage::Session> disk;
  std::optional<std::string> save_error;
  // send takes answers from the front, so they come back in the order answer and fail queued them.
  std::deque<std::expected<os::HttpResponse, os::HttpError>> answers;
  std::vector<os::HttpRequest> requests;
  std::string warnings;
  // These counters let tests prove that a call touched no disk, saved nothing, or took the refresh
  // lock once.
  int loads = 0, saves = 0, locks = 0;

  std::function<void()> on_send;  // what other processes do while a request is out

  std::expected<os::HttpResponse, os::HttpError> send(const os::HttpRequest& r) override {
    // The request is recorded and on_send runs before an answer is taken, so a test can change
    // disk while the request is out.
    requests.push_back(r);
    if (on_send) on_send();
    if (answers.empty()) return std::unexpected(os::HttpError{"no answer scripted", 0});
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::uint64_t now() override { return clock; }
  std::string windows_user() override { return "HOST\\ada"; }
  bool unreadable = false;  // config.json cannot be read for the moment
  accounts::StoredSession load_session() override {
    ++loads;
    // The load is counted even when it reports the config as unreadable.
    if (unreadable) return accounts::StoredSession::unknown_now();
    return disk;
  }
  std::expected<void, std::string> save_session(const storage::Session& s) override {
    ++saves;
    // A set save_error counts the save but leaves disk as it was.
    if (save_error) return std::unexpected(*save_error);
    disk = s;
    return {};
  }
  std::shared_ptr<void> lock_refresh() override {
    ++locks;
    // This only counts calls; the returned object guards nothing.
    return std::make_shared<int>(0);
  }
  void warn(std::string_view line) override { warnings += line; }

  void answer(int status, std::string body) { answers.push_back(os::HttpResponse{status, std::move(body)}); }
  void fail(os::HttpError e) { answers.push_back(std::unexpected(std::move(e))); }
};

// The parts are concatenated without escaping, and rest goes in raw before the closing brace, so
// it must begin with a comma.
inline std::string token_json(const std::string& access, const std::string& refresh, const std::string& rest = "") {
  return "{\"access_token\":\"" + access + "\",\"refresh_token\":\"" + refresh + "\"" + rest + "}";
}

}  // namespace velmir::testing
