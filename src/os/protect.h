// Data protection for files at rest: bytes that only the current user on this machine can
// read back. Windows uses DPAPI for the current user; the POSIX build uses AES-256-GCM
// with a random per-user key kept outside the data directory, so a copied data directory
// cannot be read elsewhere.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velmir::os {

// The protected form of `plain`. Errors are complete texts for the user
// ("DPAPI encrypt failed" on Windows).
[[nodiscard]] std::expected<std::string, std::string> protect(std::string_view plain);

// The original bytes, or an error when the blob is damaged or was protected for another
// user, machine or key.
[[nodiscard]] std::expected<std::string, std::string> unprotect(std::string_view blob);

#ifndef _WIN32
// Where the per-user key lives: $XDG_CONFIG_HOME/velmir/data.key, else
// ~/.config/velmir/data.key. The key is created (mode 0600) on first use.
[[nodiscard]] std::expected<std::string, std::string> data_key_path();
#endif

}  // namespace velmir::os
