// Tap and swipe over the recording transport: the touch events, their
// phases and ratios, and the pauses between them, in their exact order.
#include <cmath>
#include <limits>

#include "input/input.h"
#include "unit/recording_transport.h"

namespace glimra::input {
namespace {

using Events = std::vector<std::string>;

TEST(Tap, PressesHoldsAndReleasesAtTheRatios) {
  struct Case {
    double x, y, w, h;
    // One text serves both events, because the release must repeat the press's ratios exactly. For
    // the first case, 100 / 400 and 200 / 800 both give 0.25.
    std::string at;  // the ratios as recorded
  };
  const std::vector<Case> cases = {
      {100, 200, 400, 800, "0.25 0.25"},
      {0, 0, 390, 844, "0 0"},
      {390, 844, 390, 844, "1 1"},
      {-10, 5, 100, 100, "-0.10000000000000001 0.050000000000000003"},
      {1, 0, 0, 0, "inf nan"},  // a zero extent is not refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    RecordingTransport transport;
    // A reason tests as false when the command succeeded.
    EXPECT_FALSE(tap(transport, c.x, c.y, c.w, c.h));
    // Pauses are in microseconds, so the touch is held for 60 ms. The finish comes once, after the
    // release.
    EXPECT_EQ(transport.log, (Events{"touch down " + c.at, "pause 60000", "touch up " + c.at, "finish"}));
  }
}

TEST(Tap, RepeatsWithTheGapBetweenTapsOnly) {
  const Events one = {"touch down 0.25 0.5", "pause 60000", "touch up 0.25 0.5"};
  struct Case {
    std::int64_t count;
    std::size_t taps;
  };
  // Zero and negative counts still tap once.
  for (const Case& c : {Case{1, 1}, Case{0, 1}, Case{-3, 1}, Case{2, 2}, Case{3, 3}}) {
    SCOPED_TRACE(c.count);
    RecordingTransport transport;
    EXPECT_FALSE(tap(transport, 1, 2, 4, 4, c.count));
    Events expected;
    for (std::size_t i = 0; i < c.taps; ++i) {
      // The 120 ms gap goes before every tap except the first, so none is left over before the
      // finish. Three taps give 3 * 3 events and holds, 2 gaps and 1 finish: 12 entries.
      if (i > 0) expected.push_back("pause 120000");
      expected.insert(expected.end(), one.begin(), one.end());
    }
    expected.push_back("finish");
    EXPECT_EQ(transport.log, expected);
  }
}

TEST(Swipe, MovesAlongTheLineInTheWrittenOrder) {
  // x from 0.2 to 0.9 over 1, y from 3 to 8 over 390, 48 ms: 3 steps of 16 ms.
  // A fused multiply-add would give ...67 for the first y; (1-t)*x1 + t*x2
  // would give 0.9 for the last x, which only the release has.
  RecordingTransport transport;
  EXPECT_FALSE(swipe(transport, 0.2, 3, 0.9, 8, 1, 390, 48));
  // A pause follows every move but not the press, so the first move is sent right after the touch
  // goes down.
  EXPECT_EQ(transport.log, (Events{
                               "touch down 0.20000000000000001 0.0076923076923076927",
                               "touch move 0.43333333333333335 0.011965811965811965",
                               "pause 16000",
                               "touch move 0.66666666666666663 0.016239316239316237",
                               "pause 16000",
                               "touch move 0.89999999999999991 0.020512820512820513",
                               "pause 16000",
                               "touch up 0.90000000000000002 0.020512820512820513",
                               "finish",
                           }));
}

TEST(Swipe, Shapes) {
  struct Case {
    std::string name;
    double x1, y1, x2, y2, ms;
    Events events;
  };
  // A swipe takes at least two steps, whatever its duration. 48 ms gives three of 16 ms, 30 ms
  // gives two of 15 ms, and 0 ms still gives two, with pauses of 0. A swipe that goes nowhere
  // sends its moves all the same.
  const std::vector<Case> cases = {
      {"the example in a 400 x 800 space",
       100, 200, 300, 600, 48,
       {"touch down 0.25 0.25", "touch move 0.41666666666666663 0.41666666666666663", "pause 16000",
        "touch move 0.58333333333333326 0.58333333333333326", "pause 16000", "touch move 0.75 0.75", "pause 16000",
        "touch up 0.75 0.75", "finish"}},
      {"no duration: two steps, no pauses to speak of",
       0, 0, 400, 800, 0,
       {"touch down 0 0", "touch move 0.5 0.5", "pause 0", "touch move 1 1", "pause 0", "touch up 1 1", "finish"}},
      {"start and end the same",
       200, 400, 200, 400, 30,
       {"touch down 0.5 0.5", "touch move 0.5 0.5", "pause 15000", "touch move 0.5 0.5", "pause 15000",
        "touch up 0.5 0.5", "finish"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTransport transport;
    EXPECT_FALSE(swipe(transport, c.x1, c.y1, c.x2, c.y2, 400, 800, c.ms));
    EXPECT_EQ(transport.log, c.events);
  }
}

TEST(Swipe, DefaultIsPressEighteenMovesRelease) {
  RecordingTransport transport;
  EXPECT_FALSE(swipe(transport, 10, 20, 30, 40, 390, 844, 300));
  // One press, 18 pairs of move and pause, one release and one finish make 39 entries.
  ASSERT_EQ(transport.log.size(), 1 + 18 * 2 + 1 + 1u);
  EXPECT_EQ(transport.log.front().rfind("touch down ", 0), 0u);
  // Moves sit at the odd indices 1 to 35, each with its pause right behind it, which leaves 37 for
  // the release.
  for (std::size_t i = 1; i < 37; i += 2) {
    EXPECT_EQ(transport.log[i].rfind("touch move ", 0), 0u) << i;
    // 300 ms over 18 steps is 16666.67 microseconds, cut to a whole number.
    EXPECT_EQ(transport.log[i + 1], "pause 16666") << i;  // after each move
  }
  EXPECT_EQ(transport.log[37].rfind("touch up ", 0), 0u);
  EXPECT_EQ(transport.log[38], "finish");
}

TEST(Swipe, RefusesADurationWithoutTimingAndSendsNothing) {
  // NaN fails every ordered comparison, so a check for negative values alone would let it through.
  // Infinity would give no finite number of steps.
  for (double ms : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) {
    SCOPED_TRACE(ms);
    RecordingTransport transport;
    hid::Reason refused = swipe(transport, 0, 0, 1, 1, 1, 1, ms);
    EXPECT_EQ(refused.text(), "invalid-duration");
    // The duration must be checked before the press, or a refused swipe would leave the touch
    // down. Not even a finish is recorded.
    EXPECT_TRUE(transport.log.empty());
  }
}

// A failing event ends the command at once: nothing more is sent, nothing is
// released, and the transport is not finished (the process ends with the
// reason).
TEST(Gestures, AFailingEventEndsTheCommandWithItsReason) {
  struct Case {
    std::string name;
    // Counts touch events from 1 and leaves out pauses, so the second tap's press is number 3.
    std::size_t failing;
    Events sent;
  };
  const std::vector<Case> cases = {
      {"the press", 1, {"failed: touch down 0.5 0.5"}},
      {"the release", 2, {"touch down 0.5 0.5", "pause 60000", "failed: touch up 0.5 0.5"}},
      {"the second tap's press", 3,
       {"touch down 0.5 0.5", "pause 60000", "touch up 0.5 0.5", "pause 120000", "failed: touch down 0.5 0.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTransport transport;
    transport.failEvent = c.failing;
    transport.failReason = "hid-send-error: link lost";
    EXPECT_EQ(tap(transport, 1, 1, 2, 2, 2).text(), "hid-send-error: link lost");
    EXPECT_EQ(transport.log, c.sent);
  }
  RecordingTransport transport;
  // Press, first move, second move: the third event fails halfway along the line. No reason is set
  // here, so the transport's default one is expected.
  transport.failEvent = 3;
  EXPECT_EQ(swipe(transport, 0, 0, 1, 1, 1, 1, 48).text(), "hid-send-timeout");
  EXPECT_EQ(transport.log, (Events{"touch down 0 0", "touch move 0.33333333333333331 0.33333333333333331", "pause 16000",
                                   "failed: touch move 0.66666666666666663 0.66666666666666663"}));
}

TEST(Gestures, TheFinishsReasonIsTheCommands) {
  RecordingTransport transport;
  // Every event succeeds and only the finish fails, so a command that ignored the finish's result
  // would wrongly report success.
  transport.finishReason = hid::Reason("hid-send-error: Connection interrupted");
  EXPECT_EQ(tap(transport, 1, 1, 2, 2).text(), "hid-send-error: Connection interrupted");
  EXPECT_EQ(transport.log.back(), "finish");
}

}  // namespace
}  // namespace glimra::input
