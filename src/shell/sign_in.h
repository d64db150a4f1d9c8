// "--sign-in": directly with --email and --password (for scripts), otherwise through the
// user's browser.
#pragma once

#include <functional>

#include "accounts/auth.h"
#include "accounts/signin.h"
#include "os/console.h"
#include "os/env.h"
#include "shell/dispatch.h"

namespace velmir::shell {

int run_sign_in(const Args& args, const os::Env& env, os::Console& console, accounts::AuthPorts& auth,
                const std::function<accounts::SignInOutcome()>& browser_sign_in);

}  // namespace velmir::shell
