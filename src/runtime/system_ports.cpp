#include "runtime/system_ports.h"

#include <exception>
#include <mutex>
#include <thread>

#include "os/clock.h"
#include "os/console.h"
#include "os/http.h"
#include "os/loopback.h"
#include "os/named_mutex.h"
#include "os/open_url.h"
#include "os/process.h"
#include "os/random.h"
#include "reporting/heartbeat.h"
#include "storage/session.h"
#include "storage/switches.h"

namespace velmir::runtime {
namespace {

class SystemAuthPorts final : public accounts::AuthPorts {
 public:
  explicit SystemAuthPorts(const os::Env& env) : env_(env) {}
  std::expected<os::HttpResponse, os::HttpError> send(const os::HttpRequest& request) override {
    auto client = os::make_http_client();
    if (!client) return std::unexpected(os::HttpError{client.error(), 0});
    return (*client)->send(request);
  }
  std::uint64_t now() override { return os::unix_seconds_now(); }
  std::string windows_user() override { return storage::current_windows_user(env_); }
  accounts::StoredSession load_session() override {
    std::string warnings;
    bool unknown = false;
    auto session = storage::load_session(env_, warnings, &unknown);
    // The reporter looks at the session every turn: a warning is said once, not each time.
    std::lock_guard lock(warned_mutex_);
    if (!warnings.empty() && warnings != warned_) warn(warnings);
    warned_ = std::move(warnings);
    if (unknown) return accounts::StoredSession::unknown_now();
    return session;
  }
  std::expected<void, std::string> save_session(const storage::Session& session) override {
    return storage::save_session(session, env_);
  }
  std::shared_ptr<void> lock_refresh() override {
    // On POSIX the lock is a file beside the session, so the rule holds per data folder.
    auto mutex = os::NamedMutex::open(accounts::kSessionRefreshMutex, storage::data_dir(env_));
    if (!mutex) return nullptr;
    auto held = std::make_shared<os::NamedMutex>(std::move(*mutex));
    held->wait(accounts::kRefreshLockWait);  // whatever the wait gives, the refresh goes ahead
    return held;                   // released and closed when the caller drops it
  }
  void warn(std::string_view line) override { os::write_stderr(line); }

 private:
  const os::Env& env_;
  std::mutex warned_mutex_;
  std::string warned_;  // what the last load warned about
};

class SystemSignInPorts final : public accounts::SignInPorts {
 public:
  explicit SystemSignInPorts(const os::Env& env) : env_(env) {}
  std::expected<std::unique_ptr<os::LoopbackListener>, std::string> listen() override { return os::listen_loopback(); }
  std::optional<std::vector<std::uint8_t>> random_bytes(std::size_t n) override { return os::random_bytes(n); }
  bool open_url(const std::string& url) override { return os::open_url(url); }
  std::string console_base_url() override { return storage::console_base_url(env_); }
  storage::Config load_config() override { return storage::load_config(env_); }
  std::expected<void, std::string> save_config(const storage::Config& c) override {
    return storage::save_config(c, env_);
  }
  std::expected<void, std::string> save_session(const storage::Session& s) override { return storage::save_session(s, env_); }
  std::expected<storage::Session, std::string> verify(const storage::Config& c, std::string_view hash) override {
    return accounts::verify_token_hash(*system_auth_ports(env_), c.supabase_url, c.supabase_anon_key, hash);
  }
  os::SteadyTime now() override { return os::steady_now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

 private:
  const os::Env& env_;
};

}  // namespace

std::unique_ptr<accounts::AuthPorts> system_auth_ports(const os::Env& env) {
  return std::make_unique<SystemAuthPorts>(env);
}

std::unique_ptr<accounts::SignInPorts> system_sign_in_ports(const os::Env& env) {
  return std::make_unique<SystemSignInPorts>(env);
}

std::unique_ptr<accounts::AuthState> make_auth_state(const storage::Config& config, const os::Env& env) {
  auto ports = system_auth_ports(env);
  auto initial = ports->load_session();
  return std::make_unique<accounts::AuthState>(config.supabase_url, config.supabase_anon_key, std::move(initial.session),
                                     std::move(ports));
}

accounts::SignInOutcome browser_sign_in(const os::Env& env) {
  return accounts::browser_sign_in(*system_sign_in_ports(env));
}

void sign_in_thread_body(const os::Env& env, const std::function<void(unsigned)>& finished) noexcept {
  unsigned code = 3;
  try {
    std::string line;
    code = accounts::sign_in_finished_code(browser_sign_in(env), line);
    if (!line.empty()) os::write_stderr(line);
  } catch (const std::exception& e) {
    os::write_stderr(std::string("sign-in failed: ") + e.what() + "\n");
  } catch (...) {
    os::write_stderr("sign-in failed\n");
  }
  try {
    finished(code);
  } catch (...) {
  }
}

std::string installation_id_value(const std::string& data_dir, const os::Env& env) {
  return reporting::installation_id_value(
      data_dir, reporting::InstallationSeed{env.get("COMPUTERNAME"), storage::current_windows_user(env),
                                 os::unix_nanos_now(), os::current_process_id()});
}

}  // namespace velmir::runtime
