#include "platform/clock.h"

#include <mach/mach_time.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace glimra::platform::clock {
namespace {
std::atomic<SleepObserver> observer{nullptr};
}

std::uint64_t machAbsoluteTime() { return mach_absolute_time(); }

void sleepMicroseconds(std::uint32_t microseconds) {
  if (SleepObserver watch = observer.load(std::memory_order_relaxed)) {
    watch(microseconds);
    return;
  }
  // nanosleep rather than usleep: usleep may refuse a second or more, and a
  // signal must not cut a pause short.
  timespec left{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void observeSleeps(SleepObserver watch) { observer.store(watch, std::memory_order_relaxed); }

}  // namespace glimra::platform::clock
