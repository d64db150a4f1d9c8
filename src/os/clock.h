// The clocks. Only entry points and thread bodies read them; the logic they drive takes
// `now` as a parameter so that every schedule is tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>

namespace velmir::os {

using SteadyTime = std::chrono::steady_clock::time_point;

SteadyTime steady_now() noexcept;

// Whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t unix_seconds_now() noexcept;

// Nanoseconds since 1970-01-01 UTC (64 bits last until 2262); 0 when the clock reads
// earlier.
std::uint64_t unix_nanos_now() noexcept;

}  // namespace velmir::os
