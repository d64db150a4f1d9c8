#include "shell/sign_out.h"

#include "storage/session.h"

namespace velmir::shell {

int run_sign_out(const os::Env& env, Console& console) {
  storage::clear_session(env);
  console.out("signed out; the stored session was removed.\n");
  return 0;
}

}  // namespace velmir::shell
