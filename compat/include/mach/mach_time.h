/* Linux stand-in for the mach time call the tool uses: an uptime clock in
 * nanoseconds. */
#ifndef GLIMRA_COMPAT_MACH_MACH_TIME_H
#define GLIMRA_COMPAT_MACH_MACH_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nanoseconds on CLOCK_MONOTONIC, which like the mach uptime clock does not
 * advance while the machine is suspended. */
uint64_t mach_absolute_time(void);

#ifdef __cplusplus
}
#endif

#endif
