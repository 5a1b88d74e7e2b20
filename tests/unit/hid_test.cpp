// The HID object on the virtual SimulatorKit: the touch message byte by
// byte, the legacy transport's messages, and delivery with late
// completions.

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "input/input.h"
#include "unit/hid_fixture.h"
#include "unit/short_deadlines.h"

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

// The legacy transport on the virtual SimulatorKit: presses and moves go
// out as press messages, releases as release messages, each at its ratios;
// the pauses are the commands' own.
TEST_F(HIDTest, TransportSendsTouchesAsPressAndReleaseMessages) {
  auto legacy = transport();
  EXPECT_FALSE(input::tap(*legacy, 100, 200, 400, 800));
  EXPECT_FALSE(input::swipe(*legacy, 100, 200, 300, 600, 400, 800, 48));
  EXPECT_FALSE(input::tap(*legacy, 1, 0, 0, 0));  // a zero extent is not refused
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "touch down 0.25 0.25", "pause 60000", "touch up 0.25 0.25",
                          "touch down 0.25 0.25", "touch down 0.41666666666666663 0.41666666666666663", "pause 16000",
                          "touch down 0.58333333333333326 0.58333333333333326", "pause 16000", "touch down 0.75 0.75",
                          "pause 16000", "touch up 0.75 0.75",
                          "touch down inf nan", "pause 60000", "touch up inf nan",
                      }));
}

TEST_F(HIDTest, TransportSendsKeysAsKeyboardBuilderMessages) {
  auto legacy = transport();
  EXPECT_FALSE(input::typeText(*legacy, "aB"));
  EXPECT_FALSE(input::keyChord(*legacy, 0x1D, {0xE3}));
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "key 0x04 down", "pause 12000", "key 0x04 up", "pause 12000",
                          "key 0xE1 down", "key 0x05 down", "pause 12000", "key 0x05 up", "key 0xE1 up", "pause 12000",
                          "key 0xE3 down", "key 0x1D down", "pause 30000", "key 0x1D up", "key 0xE3 up",
                      }));
}

TEST_F(HIDTest, KeyMessagesGoOutAsTheBuilderMadeThem) {
  auto legacy = transport();
  std::uint64_t before = platform::clock::machAbsoluteTime();
  EXPECT_FALSE(input::keyChord(*legacy, 0x1D, {0xE3}));
  std::uint64_t after = platform::clock::machAbsoluteTime();
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sent = {{0xE3, 1}, {0x1D, 1}, {0x1D, 2}, {0xE3, 2}};
  std::vector<Logged> messages = logged();
  ASSERT_EQ(messages.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const Logged& m = messages[i];
    ASSERT_EQ(m.bytes.size(), 176u);
    std::vector<std::uint8_t> expected(176, 0);
    const auto put32 = [&](std::size_t offset, std::uint32_t v) { std::memcpy(expected.data() + offset, &v, 4); };
    put32(24, 144);
    expected[28] = 1;
    put32(32, 1);
    std::uint64_t timestamp = m.at<std::uint64_t>(36);
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    std::memcpy(expected.data() + 36, &timestamp, 8);
    put32(48, sent[i].first);
    put32(52, sent[i].second);
    EXPECT_EQ(m.bytes, expected);
  }
}

TEST_F(HIDTest, AnEmptyMessageIsNoHidMessageAndNothingIsSent) {
  auto hid = open();
  EXPECT_EQ(hid->deliver(MessageBuffer()).text(), "no-hid-message");
  EXPECT_TRUE(logged().empty());
}

// Each delivery's deadline is SEND_DEADLINE_SECONDS, here shortened so that
// the waits take milliseconds; the clock still runs as it does in a command.
TEST_F(HIDTest, LateCompletionIsWaitedFor) {
  fakes::ShortDeadlines deadlines(0.6);
  faults({{"completionMs", fakes::number(300).get()}});
  auto hid = open();
  auto start = Clock::now();
  EXPECT_FALSE(hid->deliver(hid->touchMessage(0.5, 0.5, true)));
  EXPECT_GE(secondsSince(start), 0.3);
  EXPECT_EQ(logged().size(), 1u);
  EXPECT_EQ(deadlines.asked(), std::vector<double>{SEND_DEADLINE_SECONDS});
}

// Side by side, so that the table costs about one deadline: a slow send call
// whose completion comes inside the deadline counted from the call's return,
// though the two together outlast it; a completion after the deadline; and
// one that never comes, after a slow call.
TEST_F(HIDTest, DeadlineStartsWhenTheSendCallReturns) {
  constexpr double DEADLINE = 0.2;
  fakes::ShortDeadlines deadlines(DEADLINE);
  struct Case {
    const char* name;
    int sendCallMs, completionMs;
    bool neverComplete;
    std::string reason;
    double atLeast;  // seconds from the delivery's start
  };
  const std::vector<Case> cases = {
      {"send call 130 ms, completion 100 ms after it", 130, 100, false, "", 0.23},
      {"completion 270 ms after the call", 0, 270, false, "hid-send-timeout", DEADLINE},
      {"send call 70 ms, no completion", 70, 0, true, "hid-send-timeout", 0.07 + DEADLINE},
  };
  std::vector<std::unique_ptr<HID>> objects;
  std::vector<MessageBuffer> messages;
  for (const Case& c : cases) {
    faults({{"sendCallMs", fakes::number(c.sendCallMs).get()},
            {"completionMs", fakes::number(c.completionMs).get()},
            {"neverComplete", fakes::boolean(c.neverComplete).get()}});
    objects.push_back(open());
    messages.push_back(objects.back()->touchMessage(0.5, 0.5, true));
  }
  struct Outcome {
    std::string reason;
    double seconds = 0;
  };
  std::vector<Outcome> outcomes(cases.size());
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      platform::objc::AutoreleasePool pool;
      std::uint8_t* bytes = messages[i].get();
      outcomes[i].reason = objects[i]->deliver(std::move(messages[i])).text();
      outcomes[i].seconds = secondsSince(start);
      // A timed-out message is left to the client, which is done with it
      // once its send call has returned: a delivery that freed it as well
      // would free it twice here.
      if (!outcomes[i].reason.empty()) std::free(bytes);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(outcomes[i].reason, cases[i].reason);
    EXPECT_GE(outcomes[i].seconds, cases[i].atLeast);
  }
  EXPECT_EQ(logged().size(), cases.size());
  EXPECT_EQ(deadlines.asked(), std::vector<double>(cases.size(), SEND_DEADLINE_SECONDS));
  // The late completion still comes, with nobody waiting for it any more.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(320));
}

TEST_F(HIDTest, VirtualClientRefusesMalformedFramingWithoutLoggingIt) {
  auto hid = open();
  struct Case {
    std::uint32_t length;
    std::uint8_t count;
  };
  for (const Case& c : {Case{100, 1}, Case{144, 0}, Case{144, 3}}) {
    SCOPED_TRACE(testing::Message() << c.length << " x " << int(c.count));
    MessageBuffer m(static_cast<std::uint8_t*>(std::calloc(320, 1)));
    store(c.length, 24, m.get());
    store(c.count, 28, m.get());
    EXPECT_EQ(hid->deliver(std::move(m)).text(), "hid-send-error: malformed message");
  }
  EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace glimra::hid
