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

// A wait that the input channel needs whatever the caller wants (a session's
// reply tail, its drain before it closes, the backoff between attempts): a
// stop signal does not cut it short, unlike the pauses above.
void waitMicroseconds(std::uint32_t microseconds);

// A wait of the channel's opening (the backoff between attempts, the reply
// tail): as waitMicroseconds, but a stop signal recorded in an open stop
// window ends it at once, as it ends a pause. False when it ended so (or the
// stop was recorded before it began); with no window open it is a plain wait.
bool waitMicrosecondsUnlessStopped(std::uint32_t microseconds);

// Every such wait goes through waitMicroseconds or
// waitMicrosecondsUnlessStopped. A test that must not wait out the long ones
// puts an observer here: it is called with each wait and gives the
// microseconds to wait instead. nullptr brings the waits back.
using WaitObserver = std::uint32_t (*)(std::uint32_t microseconds);
void observeWaits(WaitObserver observer);

}  // namespace glimra::platform::clock
