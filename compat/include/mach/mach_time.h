/* Linux stand-in for the mach time calls the tool uses: an uptime clock in
 * nanoseconds, so the timebase is 1/1. */
#ifndef GLIMRA_COMPAT_MACH_MACH_TIME_H
#define GLIMRA_COMPAT_MACH_MACH_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int kern_return_t;
#define KERN_SUCCESS 0

struct mach_timebase_info {
  uint32_t numer;
  uint32_t denom;
};
typedef struct mach_timebase_info *mach_timebase_info_t;
typedef struct mach_timebase_info mach_timebase_info_data_t;

/* Nanoseconds on CLOCK_MONOTONIC, which like the mach uptime clock does not
 * advance while the machine is suspended. */
uint64_t mach_absolute_time(void);
kern_return_t mach_timebase_info(mach_timebase_info_t info);

#ifdef __cplusplus
}
#endif

#endif
