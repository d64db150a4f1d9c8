// SHA-256, taken from the platform's crypto library (BCrypt on Windows, libcrypto on
// POSIX) rather than written by hand.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmir::os {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes. The platform's hash never fails for in-memory input; if it ever
// did, the process stops rather than hand out a wrong digest.
Sha256Digest sha256(std::string_view bytes) noexcept;

}  // namespace velmir::os
