// Opens a web address in the user's default browser.
#pragma once

#include <string>

namespace velmir::os {

// Only "https://" and "http://" addresses are opened; anything else is refused. False
// when the address was refused or the system could not hand it to a browser. On POSIX
// the opener is the first `xdg-open` on PATH, run directly (no shell sees the address).
bool open_url(const std::string& url);

}  // namespace velmir::os
