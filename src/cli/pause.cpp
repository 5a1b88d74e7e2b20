#include "cli/pause.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/interrupt.h"

namespace glimra::cli {

std::uint64_t pauseMicroseconds(double milliseconds) {
  double microseconds = std::round(milliseconds * 1000);
  // Converting a value beyond the target type is undefined: both ends are
  // settled first (NaN and anything negative were refused before; they
  // pause for nothing).
  if (!(microseconds > 0)) return 0;
  if (microseconds >= 0x1p64) return UINT64_MAX;
  return static_cast<std::uint64_t>(microseconds);
}

void pauseFor(std::uint64_t microseconds) {
  std::uint64_t left = microseconds;
  while (left > 0 && !platform::interrupt::stopRequested()) {
    auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, LONGEST_PAUSE_PIECE));
    platform::clock::sleepMicroseconds(piece);
    left -= piece;
  }
}

void pauseMilliseconds(double milliseconds) { pauseFor(pauseMicroseconds(milliseconds)); }

}  // namespace glimra::cli
