#pragma once
// Which sanitizers this build was compiled with, for the product, compat and
// the tests alike: constants to branch on with if constexpr. Only the
// preprocessor knows; this is the one place that asks it.

namespace glimra::platform::sanitizers {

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

}  // namespace glimra::platform::sanitizers
