#pragma once
// The input commands, written once for every transport: the order of the
// touch and key events, the pauses between them, the repeats, and the
// release of what is down when a stop signal comes.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "hid/reason.h"
#include "hid/transport.h"

namespace glimra::input {

inline constexpr std::uint32_t TAP_HOLD_MICROSECONDS = 60000;
// From one tap's release to the next one's press.
inline constexpr std::uint32_t TAP_GAP_MICROSECONDS = 120000;

// The step count and pause of a swipe of ms milliseconds; nothing when ms
// has no step count (ms * 0.0625 not finite, or beyond the 64-bit range) or
// no interval (not above -1 and below 2^32 microseconds).
struct SwipeTiming {
  std::int64_t steps;
  std::uint32_t intervalMicroseconds;
  bool operator==(const SwipeTiming&) const = default;
};
std::optional<SwipeTiming> swipeTiming(double ms);

// Each sends one command's events over the transport, paced by sleeps of
// the calling thread, and then finishes the transport. Points are in a space
// w wide and h high; the transport gets the ratios x / w and y / h.
//
// A stop signal recorded in the open stop window is honoured before the next
// event: what is down is released, the transport finished, and the reason is
// "input-interrupted". An event that fails ends the command with its reason
// at once: nothing more is sent, and what is down stays down.

// A press, a 60 ms hold and a release, count times (1 below 2), 120 ms apart.
hid::Reason tap(hid::Transport& transport, double x, double y, double w, double h, std::int64_t count = 1);
// A press at the start, moves along the line, each followed by the swipe's
// interval, and a release at the end. A duration that swipeTiming refuses is
// "invalid-duration", and nothing is sent.
hid::Reason swipe(hid::Transport& transport, double x1, double y1, double x2, double y2, double w, double h, double ms);
// Types each scalar of well-formed UTF-8 that has a key, Left Shift around
// the shifted ones; the others are skipped.
hid::Reason typeText(hid::Transport& transport, std::string_view text);
// Presses the modifiers in order, then the key; releases in reverse.
hid::Reason keyChord(hid::Transport& transport, std::int32_t usage, const std::vector<std::int32_t>& modifiers);

}  // namespace glimra::input
