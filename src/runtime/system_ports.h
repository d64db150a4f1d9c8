// The account ports bound to this machine: WinHTTP or libcurl, the wall and steady clocks,
// the loopback listener, the browser and the files under the data directory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "accounts/auth.h"
#include "accounts/signin.h"
#include "os/env.h"
#include "storage/config.h"

namespace velmir::runtime {

// The system's ports; `env` (the process environment) must outlive them.
std::unique_ptr<accounts::AuthPorts> system_auth_ports(const os::Env& env);
std::unique_ptr<accounts::SignInPorts> system_sign_in_ports(const os::Env& env);

// An AuthState for this process: the configuration's endpoints, the stored session, the
// system's ports.
std::unique_ptr<accounts::AuthState> make_auth_state(const storage::Config& config, const os::Env& env);

// browser_sign_in with the system's ports.
accounts::SignInOutcome browser_sign_in(const os::Env& env);

// The body of the tray's "velmir-signin" thread: runs the sign-in and hands the finished
// code to `finished` (1 signed in, 2 timed out, 3 failed, after printing the failure).
void sign_in_thread_body(const os::Env& env, const std::function<void(unsigned code)>& finished) noexcept;

// The installation identifier of reporting::installation_id_value, seeded from the
// environment, the clock and the process id.
std::string installation_id_value(const std::string& data_dir, const os::Env& env);

}  // namespace velmir::runtime
