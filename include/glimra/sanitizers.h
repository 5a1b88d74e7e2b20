#pragma once
// Which sanitizers this build was compiled with: constants to branch on with
// if constexpr, for the product, compat and the tests alike. Only the
// preprocessor knows; this is the one place that asks it. A header of its
// own, outside src/, so that compat (built apart from the tool) includes it
// without seeing the tool's sources.

#include <cstring>

namespace glimra::sanitizers {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address = true;
#else
inline constexpr bool address = false;
#endif
#if __has_feature(thread_sanitizer)
inline constexpr bool thread = true;
#else
inline constexpr bool thread = false;
#endif
#else
inline constexpr bool address = false;
inline constexpr bool thread = false;
#endif

// LeakSanitizer comes with AddressSanitizer on Linux; Apple's AddressSanitizer
// has no leak detection.
#if defined(__APPLE__)
inline constexpr bool leaks = false;
#else
inline constexpr bool leaks = address;
#endif

// The frames of finished calls stay on a thread's stack below its caller,
// with the pointers they held, and the leak checker scans the whole stack,
// down to the slots that its own frames leave unwritten: cleared before a
// check, so that what nothing holds any more reads as a leak. Only the
// leak-checking builds call it. Not instrumented, so that no unwritten
// redzone sits between the cleared bytes and the caller's frame.
[[gnu::noinline, gnu::no_sanitize_address]] inline void clearDeadFrames() {
  char frames[64 * 1024];
  std::memset(frames, 0, sizeof frames);
  // The bytes count as read, so the compiler keeps the stores.
  asm volatile("" : : "r"(frames) : "memory");
}

}  // namespace glimra::sanitizers
