// Lowercase hexadecimal, two digits per byte, in byte order.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmir::text {

inline std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace velmir::text
