/*
 * Ignores the name it is given and answers false on every call.
 */
#include "os/run_key.h"

namespace velmir::os {

bool run_key_value_exists(std::string_view) noexcept { return false; }

}  // namespace velmir::os
