#pragma once
// Which sanitizers this build was compiled with: constants to branch on with
// if constexpr, for the product, compat and the tests alike. Only the
// preprocessor knows; this is the one place that asks it. A header of its
// own, outside src/, so that compat (built apart from the tool) includes it
// without seeing the tool's sources.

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

}  // namespace glimra::sanitizers
