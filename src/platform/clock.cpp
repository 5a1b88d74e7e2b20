#include "platform/clock.h"

#include <mach/mach_time.h>

#include <cerrno>
#include <ctime>

namespace glimra::platform::clock {

std::uint64_t machAbsoluteTime() { return mach_absolute_time(); }

void sleepMicroseconds(std::uint32_t microseconds) {
  // nanosleep rather than usleep: usleep may refuse a second or more, and a
  // signal must not cut a pause short.
  timespec left{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace glimra::platform::clock
