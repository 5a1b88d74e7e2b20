#pragma once
// Time: the monotonic tick count of touch messages, and the pauses between
// messages.

#include <cstdint>

namespace glimra::platform::clock {

// mach_absolute_time: ticks of the host's monotonic uptime clock.
std::uint64_t machAbsoluteTime();
// Pauses the calling thread for at least this many microseconds, or until a
// stop signal is recorded in an open stop window (interrupt.h): then at once.
void sleepMicroseconds(std::uint32_t microseconds);

// Every pause of the tool goes through sleepMicroseconds. A test that must
// see the exact pauses between messages puts an observer here, which is
// called instead of the sleep; nullptr brings the sleep back.
using SleepObserver = void (*)(std::uint32_t microseconds);
void observeSleeps(SleepObserver observer);

}  // namespace glimra::platform::clock
