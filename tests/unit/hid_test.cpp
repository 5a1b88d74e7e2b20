// The HID object on the virtual SimulatorKit: the touch message byte by
// byte, the messages and pauses of tap and swipe, and
// delivery with late completions.
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "unit/hid_fixture.h"

namespace glimra::hid {
namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The region of the touch message that an offset belongs to, for messages.
std::string region(std::size_t k) {
  struct Region {
    std::size_t end;
    const char* name;
  };
  static const Region regions[] = {
      {24, "header (zero)"},         {28, "record length"},        {29, "record count"},
      {32, "header (zero)"},         {36, "record 1 kind"},        {44, "record 1 timestamp"},
      {48, "record 1 (zero)"},       {160, "record 1 payload"},    {176, "record 1 (zero)"},
      {180, "record 2 kind"},        {188, "record 2 timestamp"},  {192, "record 2 (zero)"},
      {200, "record 2 fields"},      {304, "record 2 payload"},    {320, "record 2 (zero)"},
  };
  for (const auto& r : regions) {
    if (k < r.end) return r.name;
  }
  return "past the end";
}

template <class T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The whole touch message as written down for it: the header, record 1 with
// the virtual builder's bytes 48 to 159 (its pattern, the arguments the tool
// must pass: direction, 50, false, a null second point; then the ratios),
// and record 2 as a copy with its two fields.
std::vector<std::uint8_t> expectedTouch(double ratioX, double ratioY, bool down, std::uint64_t timestamp) {
  std::vector<std::uint8_t> builder(192);
  for (std::size_t k = 0; k < builder.size(); ++k) builder[k] = static_cast<std::uint8_t>((k * 7) & 0xFF);
  put<std::uint32_t>(builder, 48, down ? 1 : 2);
  put<std::uint32_t>(builder, 52, 50);
  put<std::uint32_t>(builder, 56, 0);
  put(builder, 60, ratioX);
  put(builder, 68, ratioY);
  put(builder, 76, 0.0);
  put(builder, 84, 0.0);

  std::vector<std::uint8_t> m(320, 0);
  put<std::uint32_t>(m, 24, 144);
  m[28] = 2;
  put<std::uint32_t>(m, 32, 11);
  put<std::uint64_t>(m, 36, timestamp);
  std::copy(builder.begin() + 48, builder.begin() + 160, m.begin() + 48);
  std::copy(m.begin() + 32, m.begin() + 176, m.begin() + 176);
  put<std::uint32_t>(m, 192, 1);
  put<std::uint32_t>(m, 196, 2);
  return m;
}

TEST_F(HIDTest, TouchMessageIsRightAtEveryOffset) {
  auto hid = open();
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    double ratioX, ratioY;
    bool down;
  };
  for (const Case& c : {Case{0.25, 0.75, true}, Case{-0.1, 0.05, false}, Case{inf, nan, true}}) {
    SCOPED_TRACE(testing::Message() << c.ratioX << ", " << c.ratioY << (c.down ? " down" : " up"));
    std::uint64_t before = platform::clock::machAbsoluteTime();
    MessageBuffer m = hid->touchMessage(c.ratioX, c.ratioY, c.down);
    std::uint64_t after = platform::clock::machAbsoluteTime();

    std::uint64_t timestamp;
    std::memcpy(&timestamp, m.get() + 36, sizeof timestamp);
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    std::vector<std::uint8_t> expected = expectedTouch(c.ratioX, c.ratioY, c.down, timestamp);
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(m.get()[k], expected[k]) << "offset " << k << ", " << region(k);
    }
  }
}

TEST_F(HIDTest, PressAndReleaseDifferOnlyInTimestampAndBuilderDirection) {
  auto hid = open();
  MessageBuffer press = hid->touchMessage(0.5, 0.5, true);
  MessageBuffer release = hid->touchMessage(0.5, 0.5, false);
  for (std::size_t k = 0; k < TOUCH_MESSAGE_SIZE; ++k) {
    bool timestamp = (k >= 36 && k < 44) || (k >= 180 && k < 188);
    if (k == 48) {
      EXPECT_EQ(press.get()[k], 1);
      EXPECT_EQ(release.get()[k], 2);
    } else if (!timestamp) {
      EXPECT_EQ(press.get()[k], release.get()[k]) << "offset " << k << ", " << region(k);
    }
  }
}

TEST_F(HIDTest, TapPressesHoldsAndReleasesAtTheRatios) {
  struct Case {
    double x, y, w, h;
    std::string at;  // the ratios as logged
  };
  const std::vector<Case> cases = {
      {100, 200, 400, 800, "0.25 0.25"},
      {0, 0, 390, 844, "0 0"},
      {390, 844, 390, 844, "1 1"},
      {-10, 5, 100, 100, "-0.10000000000000001 0.050000000000000003"},
      {1, 0, 0, 0, "inf nan"},  // a zero extent is not refused
  };
  auto hid = open();
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    hid->tap(c.x, c.y, c.w, c.h);
    expected.insert(expected.end(), {"touch down " + c.at, "pause 60000", "touch up " + c.at});
  }
  EXPECT_EQ(events(), expected);
}

TEST_F(HIDTest, SwipeMovesAlongTheLineInTheWrittenOrder) {
  auto hid = open();
  // x from 0.2 to 0.9 over 1, y from 3 to 8 over 390, 48 ms: 3 steps of 16 ms.
  // A fused multiply-add would give ...67 for the first y; (1-t)*x1 + t*x2
  // would give 0.9 for the last x, which only the release has.
  hid->swipe(0.2, 3, 0.9, 8, 1, 390, 48);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "touch down 0.20000000000000001 0.0076923076923076927",
                          "touch down 0.43333333333333335 0.011965811965811965",
                          "pause 16000",
                          "touch down 0.66666666666666663 0.016239316239316237",
                          "pause 16000",
                          "touch down 0.89999999999999991 0.020512820512820513",
                          "pause 16000",
                          "touch up 0.90000000000000002 0.020512820512820513",
                      }));
}

TEST_F(HIDTest, SwipeShapes) {
  struct Case {
    std::string name;
    double x1, y1, x2, y2, ms;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"the example in a 400 x 800 space",
       100, 200, 300, 600, 48,
       {"touch down 0.25 0.25", "touch down 0.41666666666666663 0.41666666666666663", "pause 16000",
        "touch down 0.58333333333333326 0.58333333333333326", "pause 16000", "touch down 0.75 0.75", "pause 16000",
        "touch up 0.75 0.75"}},
      {"no duration: two steps, no pauses to speak of",
       0, 0, 400, 800, 0,
       {"touch down 0 0", "touch down 0.5 0.5", "pause 0", "touch down 1 1", "pause 0", "touch up 1 1"}},
      {"start and end the same",
       200, 400, 200, 400, 30,
       {"touch down 0.5 0.5", "touch down 0.5 0.5", "pause 15000", "touch down 0.5 0.5", "pause 15000",
        "touch up 0.5 0.5"}},
  };
  auto hid = open();
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    hid->swipe(c.x1, c.y1, c.x2, c.y2, 400, 800, c.ms);
    expected.insert(expected.end(), c.events.begin(), c.events.end());
  }
  EXPECT_EQ(events(), expected);
}

TEST_F(HIDTest, DefaultSwipeIsPressEighteenMovesRelease) {
  auto hid = open();
  hid->swipe(10, 20, 30, 40, 390, 844, 300);
  std::vector<Logged> messages = logged();
  ASSERT_EQ(messages.size(), 20u);
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i].at<std::uint32_t>(48), 1u) << i;
  EXPECT_EQ(messages.back().at<std::uint32_t>(48), 2u);
  ASSERT_EQ(fake::pauses.size(), 18u);
  for (std::size_t i = 0; i < fake::pauses.size(); ++i) {
    EXPECT_EQ(fake::pauses[i], std::make_pair(i + 2, std::uint32_t{16666}));  // after each move
  }
}

TEST_F(HIDTest, SwipeRefusesADurationWithoutTimingAndSendsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto hid = open();
  EXPECT_EXIT(hid->swipe(0, 0, 1, 1, 1, 1, std::nan("")), testing::ExitedWithCode(3), "^glimra: invalid-duration\n$");
  EXPECT_TRUE(logged().empty());
}

TEST_F(HIDTest, LateCompletionIsWaitedFor) {
  faults({{"completionMs", fakes::number(1500).get()}});
  auto hid = open();
  auto start = Clock::now();
  deliver(*hid, hid->touchMessage(0.5, 0.5, true));
  EXPECT_GE(secondsSince(start), 1.5);
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(HIDTest, DeadlineStartsWhenTheSendCallReturns) {
  // 1.5 s inside the call and 4 s after it: 5.5 s in all, more than the
  // deadline, yet within it counted from the return.
  faults({{"sendCallMs", fakes::number(1500).get()}, {"completionMs", fakes::number(4000).get()}});
  auto hid = open();
  auto start = Clock::now();
  deliver(*hid, hid->touchMessage(0.5, 0.5, true));
  EXPECT_GE(secondsSince(start), 5.5);
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(HIDTest, VirtualClientRefusesMalformedFramingWithoutLoggingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto hid = open();
  struct Case {
    std::uint32_t length;
    std::uint8_t count;
  };
  for (const Case& c : {Case{100, 1}, Case{144, 0}, Case{144, 3}}) {
    SCOPED_TRACE(testing::Message() << c.length << " x " << int(c.count));
    MessageBuffer m = ownMessage(std::calloc(320, 1));
    store(c.length, 24, m.get());
    store(c.count, 28, m.get());
    EXPECT_EXIT(deliver(*hid, std::move(m)), testing::ExitedWithCode(3), "^glimra: hid-send-error: malformed message\n$");
  }
  EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace glimra::hid
