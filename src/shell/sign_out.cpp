/*
 * Removes the stored session through storage::clear_session and turns the result into the exit
 * status.
 */
#include "shell/sign_out.h"

#include "storage/session.h"

namespace velmir::shell {

int run_sign_out(const os::Env& env, os::Console& console) {
  if (auto cleared = storage::clear_session(env); !cleared) {
    console.err("could not sign out: " + cleared.error() + "\n");
    return 1;
  }
  console.out("signed out; the stored session was removed.\n");
  return 0;
}

}  // namespace velmir::shell
