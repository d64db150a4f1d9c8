// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), the same on every OS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmir::text {

std::string base64_encode(std::string_view bytes);

// Strict decoding of padded standard base64 (length a multiple of four, padding only at
// the end, no other characters); nothing when the text is not that.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velmir::text
