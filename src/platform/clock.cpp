#include "platform/clock.h"

#include <mach/mach_time.h>
#include <sys/select.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/interrupt.h"

namespace glimra::platform::clock {
namespace {
std::atomic<SleepObserver> observer{nullptr};
std::atomic<WaitObserver> waitObserver{nullptr};

// Sleeps the whole time, resumed after EINTR: a wait, or the rest of a pause
// that select failed to wait (it never should).
void sleepWhole(std::chrono::nanoseconds rest) {
  timespec left{static_cast<time_t>(rest.count() / 1000000000), static_cast<long>(rest.count() % 1000000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Waits until the time is up (true) or a stop signal has been recorded
// (false). Until a deadline, so that a wait cut short by EINTR (or a select
// that returns early) goes on with what remains: it is never shorter than
// asked. The wake descriptor is readable from the stop on.
bool waitOrStop(std::uint32_t microseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(microseconds);
  for (;;) {
    if (interrupt::stopRequested()) return false;
    auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (rest.count() <= 0) return true;
    // Rounded up to whole microseconds, the unit of select's time-out.
    long long us = (rest.count() + 999) / 1000;
    timeval timeout{};
    timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(us / 1000000);
    timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(us % 1000000);
    int fd = interrupt::wakeDescriptor();
    fd_set readable;
    FD_ZERO(&readable);
    // FD_SET beyond FD_SETSIZE is undefined: such a descriptor is not
    // watched, and a stop is then seen when the wait ends.
    bool watched = fd >= 0 && fd < FD_SETSIZE;
    if (watched) FD_SET(fd, &readable);
    int ready = select(watched ? fd + 1 : 0, &readable, nullptr, nullptr, &timeout);
    if (ready > 0) return !interrupt::stopRequested();
    if (ready < 0 && errno != EINTR) {
      sleepWhole(rest);
      return !interrupt::stopRequested();
    }
  }
}

}  // namespace

std::uint64_t machAbsoluteTime() { return mach_absolute_time(); }

void sleepMicroseconds(std::uint32_t microseconds) {
  if (SleepObserver watch = observer.load(std::memory_order_relaxed)) {
    watch(microseconds);
    return;
  }
  (void)waitOrStop(microseconds);
}

void observeSleeps(SleepObserver watch) { observer.store(watch, std::memory_order_relaxed); }

void waitMicroseconds(std::uint32_t microseconds) {
  if (WaitObserver watch = waitObserver.load(std::memory_order_relaxed)) microseconds = watch(microseconds);
  sleepWhole(std::chrono::microseconds(microseconds));
}

bool waitMicrosecondsUnlessStopped(std::uint32_t microseconds) {
  if (WaitObserver watch = waitObserver.load(std::memory_order_relaxed)) microseconds = watch(microseconds);
  return waitOrStop(microseconds);
}

void observeWaits(WaitObserver watch) { waitObserver.store(watch, std::memory_order_relaxed); }

}  // namespace glimra::platform::clock
