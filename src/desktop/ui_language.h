// The language of the agent's windows for the signed-in user, read from Windows when asked.
// Windows applies a new display language at the next sign-in, so a window reads it once,
// when it is made. Win32 only.
#pragma once

#include <string>
#include <vector>

#include "ui/language.h"

namespace velmir::desktop {

// The user's preferred UI languages in their order (GetUserPreferredUILanguages), and the
// default UI language's name.
std::vector<std::string> preferred_ui_languages() noexcept;
std::string default_ui_language() noexcept;

ui::Language ui_language() noexcept;

}  // namespace velmir::desktop
