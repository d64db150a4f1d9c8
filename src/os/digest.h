// SHA-256 and standard base64, taken from the platform's crypto library (BCrypt and
// crypt32 on Windows, libcrypto on POSIX) rather than written by hand.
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

// Standard alphabet, padded with "=", no line breaks.
std::string base64_encode(std::string_view bytes);

// Strict decoding of padded standard base64 (length a multiple of four, padding only at
// the end, no other characters); nothing when the text is not that.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velmir::os
