#pragma once
// The pause of a batch's sleep command: any number of milliseconds, through
// the clock, whose one pause takes at most 2^32 - 1 microseconds.

#include <cstdint>

namespace glimra::cli {

// The longest piece the clock takes at once (71 minutes and a bit).
inline constexpr std::uint32_t LONGEST_PAUSE_PIECE = UINT32_MAX;

// A pause of this many milliseconds (finite, not negative) in whole
// microseconds, rounded to the nearest (half a microsecond up): 1.5 is 1500,
// 0.0005 is 1, 0.0004 is 0. From 2^64 microseconds on it is 2^64 - 1, half
// a million years, which a stop signal ends long before.
std::uint64_t pauseMicroseconds(double milliseconds);

// Pauses this long in pieces of at most LONGEST_PAUSE_PIECE, one after the
// other; nothing at all for 0. Once a stop signal is recorded the clock
// ends the piece it is in at once, and no further piece is started.
void pauseFor(std::uint64_t microseconds);

// pauseFor(pauseMicroseconds(milliseconds)).
void pauseMilliseconds(double milliseconds);

}  // namespace glimra::cli
