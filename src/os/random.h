// Random bytes from the operating system's preferred generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmir::os {

// `n` bytes from the system generator, or nothing when it fails.
std::optional<std::vector<std::uint8_t>> random_bytes(std::size_t n);

}  // namespace velmir::os
