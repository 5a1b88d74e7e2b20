// The swipe's step count and interval from its duration: pure arithmetic,
// on every host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "input/input.h"

namespace glimra::input {
namespace {

TEST(SwipeTiming, StepsAndIntervals) {
  struct Case {
    double ms;
    std::optional<SwipeTiming> timing;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {300, SwipeTiming{18, 16666}},
      {48, SwipeTiming{3, 16000}},
      {47.9, SwipeTiming{2, 23950}},
      {100, SwipeTiming{6, 16666}},
      {1000, SwipeTiming{62, 16129}},
      {0, SwipeTiming{2, 0}},
      {-0.0, SwipeTiming{2, 0}},
      {1, SwipeTiming{2, 500}},
      {-0.001, SwipeTiming{2, 0}},    // an interval between -1 and 0 is 0
      {-0.0019, SwipeTiming{2, 0}},
      // The largest durations with a step count: ms * 0.0625 just below 2^63.
      {std::nextafter(0x1p67, 0), SwipeTiming{static_cast<std::int64_t>(std::nextafter(0x1p67, 0) * 0.0625), 16000}},
      {-0.002, std::nullopt},         // interval -1
      {-1, std::nullopt},
      {-1e300, std::nullopt},
      {0x1p67, std::nullopt},         // ms * 0.0625 is 2^63: no step count
      {1e30, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ms " << c.ms);
    auto timing = swipeTiming(c.ms);
    ASSERT_EQ(timing.has_value(), c.timing.has_value());
    if (timing) {
      EXPECT_EQ(timing->steps, c.timing->steps);
      EXPECT_EQ(timing->intervalMicroseconds, c.timing->intervalMicroseconds);
    }
  }
}

}  // namespace
}  // namespace glimra::input
