// Whether a value exists under the user's Run key (programs started at sign-in).
#pragma once

#include <string_view>

namespace velmir::os {

// Windows asks reg.exe (from the system folder, never from the search path):
// `reg query HKCU\Software\Microsoft\Windows\CurrentVersion\Run /v <name>`, and answers
// yes when it ran and exited with status 0; its output is captured and dropped. Other
// systems have no Run key and answer no.
bool run_key_value_exists(std::string_view value_name) noexcept;

}  // namespace velmir::os
