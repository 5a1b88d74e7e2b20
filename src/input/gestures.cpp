// Tap and swipe.
#include <algorithm>

#include "input/input.h"
#include "input/sender.h"
#include "platform/clock.h"

namespace glimra::input {

using hid::Phase;
using hid::Reason;

std::optional<SwipeTiming> swipeTiming(double ms) {
  // Both conversions are checked first: truncating a value that does not fit
  // the target type is undefined behaviour.
  double n = ms * 0.0625;
  if (!(n >= -0x1p63 && n < 0x1p63)) return std::nullopt;
  auto truncated = static_cast<std::int64_t>(n);
  std::int64_t steps = truncated >= 3 ? truncated : 2;
  double interval = ms * 1000 / static_cast<double>(steps);
  if (!(interval > -1.0 && interval < 0x1p32)) return std::nullopt;
  return SwipeTiming{steps, static_cast<std::uint32_t>(interval)};
}

Reason tap(hid::Transport& transport, double x, double y, double w, double h, std::int64_t count) {
  Sender sender(transport);
  double ratioX = x / w;
  double ratioY = y / h;
  for (std::int64_t i = 0; i < std::max<std::int64_t>(count, 1); ++i) {
    if (i > 0) platform::clock::sleepMicroseconds(TAP_GAP_MICROSECONDS);
    if (Reason failed = sender.touch(Phase::down, ratioX, ratioY)) return failed;
    platform::clock::sleepMicroseconds(TAP_HOLD_MICROSECONDS);
    if (Reason failed = sender.touch(Phase::up, ratioX, ratioY)) return failed;
  }
  return sender.finish();
}

Reason swipe(hid::Transport& transport, double x1, double y1, double x2, double y2, double w, double h, double ms) {
  // The entry refuses these durations before the transport is opened; here
  // the check keeps a press from going out without its release.
  std::optional<SwipeTiming> timing = swipeTiming(ms);
  if (!timing) return Reason("invalid-duration");
  const std::int64_t steps = timing->steps;
  const double stepCount = static_cast<double>(steps);

  Sender sender(transport);
  if (Reason failed = sender.touch(Phase::down, x1 / w, y1 / h)) return failed;
  for (std::int64_t i = 1; i <= steps; ++i) {
    double t = static_cast<double>(i) / stepCount;
    // In this order, rounding after each operation (the build has no fused
    // multiply-add): difference, product, sum, quotient.
    double ratioX = (t * (x2 - x1) + x1) / w;
    double ratioY = (t * (y2 - y1) + y1) / h;
    if (Reason failed = sender.touch(Phase::move, ratioX, ratioY)) return failed;
    platform::clock::sleepMicroseconds(timing->intervalMicroseconds);
  }
  if (Reason failed = sender.touch(Phase::up, x2 / w, y2 / h)) return failed;
  return sender.finish();
}

}  // namespace glimra::input
