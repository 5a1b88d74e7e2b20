/*
 * Folds the monotonic clock's two fields into one nanosecond count.
 */
#include <mach/mach_time.h>

#include <time.h>

extern "C" uint64_t mach_absolute_time(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 2 s and 5 ns give 2000000005.
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}
