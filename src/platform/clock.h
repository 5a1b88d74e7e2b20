#pragma once
// Time: the monotonic tick count of touch messages, and plain sleeps.

#include <cstdint>

namespace glimra::platform::clock {

// mach_absolute_time: ticks of the host's monotonic uptime clock.
std::uint64_t machAbsoluteTime();
// Sleeps the calling thread for at least this many microseconds.
void sleepMicroseconds(std::uint32_t microseconds);

}  // namespace glimra::platform::clock
