// "--sign-in": directly with --email and --password (for scripts), otherwise through the
// user's browser.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "accounts/auth.h"
#include "accounts/signin.h"
#include "os/console.h"
#include "os/env.h"
#include "shell/dispatch.h"

namespace velmir::shell {

// Refuses (status 1) while an endpoint in effect would carry the sign-in in clear.
// "--password-stdin" takes the password from the first line of `read_stdin`'s text.
int run_sign_in(const Args& args, const os::Env& env, os::Console& console, accounts::AuthPorts& auth,
                const std::function<accounts::SignInOutcome()>& browser_sign_in,
                const std::function<std::string()>& read_stdin = {});

// The text up to the first line break, without a carriage return before it.
std::string first_line(std::string_view input);

// Standard input is read up to this much for a password: one line, never a file.
inline constexpr std::size_t kMaxPasswordInputBytes = 64 * 1024;

}  // namespace velmir::shell
