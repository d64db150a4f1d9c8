// "--sign-out": forgets the stored session.
#pragma once

#include "os/console.h"
#include "os/env.h"

namespace velmir::shell {

// Removes the stored session, if any, and says so; 1 with the reason when it stays.
int run_sign_out(const os::Env& env, os::Console& console);

}  // namespace velmir::shell
