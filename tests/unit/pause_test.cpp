// The sleep command's pause: milliseconds to whole microseconds, cut into
// pieces the clock takes, and cut short by a stop signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include "cli/pause.h"
#include "platform/clock.h"
#include "platform/interrupt.h"

namespace glimra::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Pieces = std::vector<std::uint32_t>;

constexpr std::uint32_t MAX_PIECE = std::numeric_limits<std::uint32_t>::max();

Pieces pieces;
// The piece at which the observer raises a stop signal; 0: never.
std::size_t stopAtPiece = 0;

struct TooManyPieces {};

void notePiece(std::uint32_t microseconds) {
  // No case here takes more than a few pieces; a pause that goes on after
  // the stop, or never gets shorter, would ask for billions.
  if (pieces.size() >= (stopAtPiece != 0 ? stopAtPiece + 10 : 100)) throw TooManyPieces{};
  pieces.push_back(microseconds);
  if (pieces.size() == stopAtPiece) raise(SIGTERM);
}

// Every pause recorded, none slept.
class PauseTest : public testing::Test {
 protected:
  void SetUp() override {
    pieces.clear();
    stopAtPiece = 0;
    platform::clock::observeSleeps(notePiece);
  }
  void TearDown() override { platform::clock::observeSleeps(nullptr); }
};

TEST(PauseLength, MillisecondsToTheNearestMicrosecond) {
  struct Case {
    double ms;
    std::uint64_t us;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {0, 0},
      {-0.0, 0},
      {1, 1000},
      {1.5, 1500},
      {1.1, 1100},  // 1100.0000000000002 when multiplied: not 1101
      {0.0004, 0},
      {0.0005, 1},  // half a microsecond goes up
      {0.0015, 2},
      {2.0005, 2001},
      {4294967.295, 4294967295},  // the longest single piece
      {4294967.296, 4294967296},
      {0x1p53, 9007199254740992000u},
      // From 2^64 microseconds on, the longest the count holds.
      {18446744073709551.615, UINT64_MAX},
      {1e300, UINT64_MAX},
      {std::numeric_limits<double>::max(), UINT64_MAX},  // ms * 1000 is infinite
      // Refused before a pause is asked for; nothing if they get here.
      {-1, 0},
      {-inf, 0},
      {inf, UINT64_MAX},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ms " << c.ms);
    EXPECT_EQ(pauseMicroseconds(c.ms), c.us);
  }
}

TEST_F(PauseTest, PiecesFitTheClockAndSumToThePause) {
  struct Case {
    std::uint64_t us;
    Pieces pieces;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {1}},
      {1500, {1500}},
      {MAX_PIECE, {MAX_PIECE}},
      {std::uint64_t{MAX_PIECE} + 1, {MAX_PIECE, 1}},
      {3 * std::uint64_t{MAX_PIECE}, {MAX_PIECE, MAX_PIECE, MAX_PIECE}},
      {3 * std::uint64_t{MAX_PIECE} + 7, {MAX_PIECE, MAX_PIECE, MAX_PIECE, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "us " << c.us);
    pieces.clear();
    EXPECT_NO_THROW(pauseFor(c.us));
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::uint64_t{0}), c.us);
  }
}

TEST_F(PauseTest, MillisecondsArePausedAsTheirMicroseconds) {
  pauseMilliseconds(1.5);
  EXPECT_EQ(pieces, Pieces{1500});
  pieces.clear();
  pauseMilliseconds(0);
  EXPECT_EQ(pieces, Pieces{});
  pieces.clear();
  EXPECT_NO_THROW(pauseMilliseconds(8589934.591));
  EXPECT_EQ(pieces, (Pieces{MAX_PIECE, MAX_PIECE, 1}));
}

// A pause longer than anyone waits ends with the piece the stop lands in:
// no further piece is asked of the clock.
TEST_F(PauseTest, AStopEndsAHugePauseAfterThePieceItLandsIn) {
  for (double ms : {1e300, 1e12}) {
    SCOPED_TRACE(testing::Message() << "ms " << ms);
    platform::interrupt::StopWindow window;
    pieces.clear();
    stopAtPiece = 3;
    EXPECT_NO_THROW(pauseMilliseconds(ms));
    EXPECT_EQ(pieces, (Pieces{MAX_PIECE, MAX_PIECE, MAX_PIECE}));
  }
}

TEST_F(PauseTest, AStopRecordedBeforeLeavesNothingToPause) {
  platform::interrupt::StopWindow window;
  raise(SIGTERM);
  ASSERT_TRUE(platform::interrupt::stopRequested());
  pauseMilliseconds(1000);
  EXPECT_EQ(pieces, Pieces{});
}

// The real clock: at least as long as asked, and a stop from another
// thread ends a pause of 31 years.
TEST(PauseOnTheClock, LastsAtLeastItsLengthAndEndsOnAStop) {
  auto start = Clock::now();
  pauseMilliseconds(20);
  EXPECT_GE(Clock::now() - start, 20ms);

  platform::interrupt::StopWindow window;
  start = Clock::now();
  std::thread other([] {
    std::this_thread::sleep_for(100ms);
    raise(SIGINT);
  });
  pauseMilliseconds(1e12);
  auto took = Clock::now() - start;
  other.join();
  EXPECT_TRUE(platform::interrupt::stopRequested());
  EXPECT_GE(took, 100ms);
}

}  // namespace
}  // namespace glimra::cli
