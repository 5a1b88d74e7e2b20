// The CoreDevice transport against the virtual guest HID daemon: the
// attempts and their backoff, each reason from its trigger, the order of
// probe, tail, events, barriers and drain, and every field of the messages
// as the daemon received them.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "input/input.h"
#include "platform/interrupt.h"
#include "unit/coredevice_fixture.h"

namespace glimra::hid {
namespace {

using Timeline = std::vector<std::string>;

// One attempt that opens: the lookup, the probe answered before its 4 s
// deadline, the 200 ms tail.
const Timeline OPENS = {"lookup: port", "probe", "deadline 4", "wait 200000"};

Timeline join(std::initializer_list<Timeline> parts) {
  Timeline out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Timeline times(int n, const Timeline& part) {
  Timeline out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_F(CoreDeviceTest, OpensWithALookupAProbeAndItsTail) {
  SessionOpened opened = CoreDevice::open(coreDevice.get());
  ASSERT_TRUE(opened.session);
  EXPECT_EQ(opened.reason.text(), "");
  EXPECT_TRUE(opened.probeSent);
  EXPECT_EQ(timeline(), OPENS);
  // The probe as the daemon decodes it: the one barrier, an inert key.
  auto probe = daemonLog().at(0);
  EXPECT_EQ(probe.json,
            R"({"featureIdentifier":"com.apple.coredevice.feature.remote.hid.digitizer","isBarrier":true,)"
            R"("messageType":"IndigoKeyboardButtonEvent","payload":{"state":2,"usageCode":0}})");
  // Nothing but the answered probe went out: no drain before the cancel.
  EXPECT_FALSE(opened.session->finish());
  EXPECT_EQ(timeline(), OPENS);
}

TEST_F(CoreDeviceTest, AttemptsBackOffAndGiveTheLastAttemptsReason) {
  const Timeline BACKOFF = {"wait 4000000"};
  struct Case {
    std::string name;
    std::vector<std::pair<const char*, std::uint64_t>> settings;
    bool vended;
    std::string reason;  // "" when it opens
    bool probeSent;
    Timeline timeline;
    double deadline = 0.25;  // what the probe's 4 s deadline is cut to
  };
  const std::vector<Case> cases = {
      {"not vended (405): at once", {}, false, "no-hid-service", false, {"lookup: none"}},
      {"no port for another reason, every time", {{"lookupFailures", 9}}, true, "no-hid-service", false,
       join({{"lookup: none"}, times(4, join({BACKOFF, {"lookup: none"}}))})},
      {"no port twice, then a session", {{"lookupFailures", 2}}, true, "", true,
       join({{"lookup: none"}, BACKOFF, {"lookup: none"}, BACKOFF, OPENS})},
      {"no endpoint, every time", {{"endpointFails", 1}}, true, "hid-init-failed: endpoint", false,
       join({{"lookup: port"}, times(4, join({BACKOFF, {"lookup: port"}}))})},
      {"no connection, every time", {{"connectionFails", 1}}, true, "hid-init-failed: connection", false,
       join({{"lookup: port"}, times(4, join({BACKOFF, {"lookup: port"}}))})},
      {"a daemon that never answers", {{"silent", 1}}, true, "hid-service-silent", true,
       join({{"lookup: port", "dropped-inactive probe", "deadline 4"},
             times(4, join({BACKOFF, {"lookup: port", "dropped-inactive probe", "deadline 4"}}))}),
       0.01},
      {"the daemon interrupts the connection for each probe", {{"interruptProbes", 1}}, true, "hid-service-silent",
       true, join({{"lookup: port", "probe", "deadline 4"}, times(4, join({BACKOFF, {"lookup: port", "probe", "deadline 4"}}))})},
      // Reported by one source: the daemon's acknowledgement of a message
      // it does not reply to, with the connection left as it was.
      {"the daemon acknowledges the probe with XPC's interruption in the reply's place", {{"acknowledgeProbes", 1}},
       true, "", true, OPENS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon(c.settings, c.vended);
    dtuhid::longDeadline = c.deadline;
    SessionOpened opened = CoreDevice::open(coreDevice.get());
    EXPECT_EQ(opened.reason.text(), c.reason);
    EXPECT_EQ(bool(opened.session), c.reason.empty());
    EXPECT_EQ(opened.probeSent, c.probeSent);
    EXPECT_EQ(timeline(), c.timeline);
  }
}

TEST_F(CoreDeviceTest, ADeviceWithoutTheLookupCallHasNoService) {
  SessionOpened opened = CoreDevice::open(device.get());  // the legacy fixture's device
  EXPECT_EQ(opened.reason.text(), "no-hid-service");
  EXPECT_FALSE(opened.session);
  EXPECT_FALSE(opened.probeSent);
  EXPECT_TRUE(timeline().empty());
}

// The whole of a tap: each event sent and its barrier awaited before the
// next step, the commands' own pauses, and the drain after the last event.
TEST_F(CoreDeviceTest, ATapInItsOrder) {
  auto transport = session();
  ASSERT_TRUE(transport);
  EXPECT_FALSE(input::tap(*transport, 100, 200, 400, 800, 2));
  EXPECT_EQ(timeline(), join({OPENS,
                              {"handled touch 0 0.25 0.25", "deadline 5", "pause 60000", "handled touch 2 0.25 0.25",
                               "deadline 5", "pause 120000", "handled touch 0 0.25 0.25", "deadline 5", "pause 60000",
                               "handled touch 2 0.25 0.25", "deadline 5", "wait 80000"}}));
}

// Every field as the daemon decoded it, for each command: the envelope,
// the payload's keys and nothing else, the ratios bit for bit, every
// integer a uint64; nothing dropped or rejected.
TEST_F(CoreDeviceTest, EventsGoOutAsTheDaemonDecodesThem) {
  struct Case {
    std::string name;
    std::function<Reason(Transport&)> run;
    Timeline events;  // the handled messages after the probe
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"a swipe: press, moves, release", [](Transport& t) { return input::swipe(t, 100, 200, 300, 600, 400, 800, 48); },
       {"handled touch 0 0.25 0.25", "handled touch 1 0.41666666666666663 0.41666666666666663",
        "handled touch 1 0.58333333333333326 0.58333333333333326", "handled touch 1 0.75 0.75",
        "handled touch 2 0.75 0.75"}},
      {"ratios as computed, not clamped", [](Transport& t) { return input::tap(t, -10, 5, 100, 100); },
       {"handled touch 0 -0.10000000000000001 0.050000000000000003",
        "handled touch 2 -0.10000000000000001 0.050000000000000003"}},
      {"non-finite ratios", [inf](Transport& t) { return input::tap(t, 1, inf, 0, 1); },
       {"handled touch 0 inf inf", "handled touch 2 inf inf"}},
      {"text with Shift", [](Transport& t) { return input::typeText(t, "aB"); },
       {"handled key 4 1", "handled key 4 2", "handled key 225 1", "handled key 5 1", "handled key 5 2",
        "handled key 225 2"}},
      {"a chord", [](Transport& t) { return input::keyChord(t, 0x1D, {0xE3, 0xE1}); },
       {"handled key 227 1", "handled key 225 1", "handled key 29 1", "handled key 29 2", "handled key 225 2",
        "handled key 227 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon({});
    auto transport = session();
    ASSERT_TRUE(transport);
    EXPECT_FALSE(c.run(*transport));
    std::vector<virtualsim::DtuhidEntry> log = daemonLog();
    ASSERT_EQ(log.size(), c.events.size() + 1);
    Timeline events;
    for (std::size_t i = 1; i < log.size(); ++i) {
      const auto& e = log[i];
      events.push_back(virtualsim::describe(e));
      const virtualsim::JsonValue* payload = e.message.find("payload");
      ASSERT_TRUE(payload);
      EXPECT_EQ(e.message.members.size(), 4u) << e.json;
      EXPECT_EQ(e.isBarrier, false) << e.json;
      EXPECT_EQ(e.message.find("featureIdentifier")->text, DIGITIZER_SERVICE);
      if (e.messageType == "IndigoDigitizerEvent") {
        EXPECT_EQ(payload->members.size(), 4u) << e.json;  // no second point
        EXPECT_EQ(payload->find("edge")->kind, virtualsim::JsonValue::Kind::INTEGER);
        EXPECT_EQ(payload->find("edge")->integer, 0u);
        EXPECT_EQ(payload->find("target")->kind, virtualsim::JsonValue::Kind::INTEGER);
        EXPECT_EQ(payload->find("target")->integer, 0u);
        EXPECT_EQ(payload->find("pointOne")->members.size(), 2u);
      } else {
        EXPECT_EQ(e.messageType, "IndigoKeyboardButtonEvent");
        EXPECT_EQ(payload->members.size(), 2u) << e.json;
      }
    }
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(CoreDeviceTest, RatiosGoOutBitForBit) {
  auto transport = session();
  ASSERT_TRUE(transport);
  const double x = 1.0 / 3.0, y = std::nextafter(0.5, 1.0);
  EXPECT_FALSE(input::tap(*transport, x, y, 1, 1));
  std::vector<virtualsim::DtuhidEntry> log = daemonLog();
  ASSERT_EQ(log.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(log[i].x, x);
    EXPECT_EQ(log[i].y, y);
  }
}

// Without the tail the first event reaches a peer whose services are not up
// yet; without the drain the cancel comes before the daemon handled the last
// events. Both would be dropped while every call succeeded. These two wait
// on the clock, as the commands do.
class RealWaitsTest : public CoreDeviceTest {
 protected:
  void SetUp() override {
    CoreDeviceTest::SetUp();
    dtuhid::realWaits = true;
  }
  void expectAllHandled(std::size_t messages) {
    std::vector<virtualsim::DtuhidEntry> log = daemonLog();
    EXPECT_EQ(log.size(), messages);
    for (const auto& e : log) EXPECT_TRUE(e.outcome == "probe" || e.outcome == "handled") << e.outcome << " " << e.json;
  }
};

TEST_F(RealWaitsTest, TheTailLetsTheFirstEventsBeHandled) {
  // The first event goes out at least the reply's 5 ms and the 200 ms tail
  // after the probe.
  daemon({{"setupMs", 190}});
  auto transport = session();
  ASSERT_TRUE(transport);
  EXPECT_FALSE(input::typeText(*transport, "Ab"));
  expectAllHandled(7);
}

TEST_F(RealWaitsTest, TheDrainLetsTheLastEventsBeHandled) {
  // Handled 5 and 10 ms after they came, well inside the 80 ms.
  daemon({{"handleMs", 5}});
  auto transport = session();
  ASSERT_TRUE(transport);
  EXPECT_FALSE(input::tap(*transport, 1, 1, 2, 2));
  expectAllHandled(3);
}

TEST_F(CoreDeviceTest, ABarrierThatNeverRunsIsHidSendTimeout) {
  daemon({{"stallAfter", 1}});  // the peer takes the probe, then nothing
  auto transport = session();
  ASSERT_TRUE(transport);
  EXPECT_EQ(input::tap(*transport, 1, 1, 2, 2).text(), "hid-send-timeout");
  EXPECT_EQ(timeline(), join({OPENS, {"deadline 5"}}));  // the press's barrier: nothing after it
}

TEST_F(CoreDeviceTest, AnInterruptionBeforeTheDrainEndedIsHidSendError) {
  struct Case {
    std::string name;
    std::uint64_t interruptAfter;
    std::function<Reason(Transport&)> run;
  };
  const std::vector<Case> cases = {
      {"a swipe, after two of its events", 2, [](Transport& t) { return input::swipe(t, 0, 0, 1, 1, 1, 1, 300); }},
      {"a tap, after its last event: during the drain", 2, [](Transport& t) { return input::tap(t, 0, 0, 1, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon({{"interruptAfter", c.interruptAfter}});
    auto transport = session();
    ASSERT_TRUE(transport);
    EXPECT_EQ(c.run(*transport).text(), "hid-send-error: Connection interrupted");
  }
}

TEST_F(CoreDeviceTest, AStopReleasesThenDrainsThenEndsInterrupted) {
  auto transport = session();
  ASSERT_TRUE(transport);
  dtuhid::stopInPause = 1;  // the hold of the chord's key
  Reason reason;
  {
    platform::interrupt::StopWindow window;
    reason = input::keyChord(*transport, 0x04, {0xE3});
  }
  EXPECT_EQ(reason.text(), "input-interrupted");
  EXPECT_EQ(timeline(), join({OPENS,
                              {"handled key 227 1", "deadline 5", "handled key 4 1", "deadline 5", "pause 30000",
                               "handled key 4 2", "deadline 5", "handled key 227 2", "deadline 5", "wait 80000"}}));
}

TEST(ProbeAnswered, WhatCountsAsTheDaemonsAnswer) {
  struct Case {
    platform::xpc::Reply reply;
    bool connectionReportedError, answered;
  };
  using platform::xpc::Reply;
  const std::vector<Case> cases = {
      {Reply::answered, false, true},     {Reply::answered, true, true},
      {Reply::interrupted, false, true},  {Reply::interrupted, true, false},
      {Reply::refused, false, false},     {Reply::refused, true, false},
      {Reply::none, false, false},        {Reply::stopped, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.reply)) + (c.connectionReportedError ? ", connection error" : ""));
    EXPECT_EQ(probeAnswered(c.reply, c.connectionReportedError), c.answered);
  }
}

// A stop recorded in a stop window (a batch's) ends the opening in the wait
// it came in: nothing more is looked up or sent. Each wait here would last
// 2 s on the clock, were it not ended.
TEST_F(CoreDeviceTest, AStopEndsEveryWaitOfTheOpening) {
  const Timeline BACKOFF = {"wait 4000000"};
  struct Case {
    std::string name;
    std::vector<std::pair<const char*, std::uint64_t>> settings;
    std::uint32_t stopInWait;   // the wait whose start raises the stop, or 0
    bool stopInReplyWait;       // raised while the probe's reply is awaited
    Timeline timeline;
  };
  const std::vector<Case> cases = {
      {"in the backoff after a lookup without a port", {{"lookupFailures", 9}}, RETRY_BACKOFF_MICROSECONDS, false,
       {"lookup: none", "wait 4000000"}},
      {"in the backoff after an unanswered probe", {{"silent", 1}}, RETRY_BACKOFF_MICROSECONDS, false,
       {"lookup: port", "dropped-inactive probe", "deadline 4", "wait 4000000"}},
      {"in the wait for the probe's reply", {{"silent", 1}}, 0, true, {"lookup: port", "dropped-inactive probe", "deadline 4"}},
      {"in the tail after the reply", {}, REPLY_TAIL_MICROSECONDS, false, OPENS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon(c.settings);
    dtuhid::stopInWait = c.stopInWait;
    dtuhid::longDeadline = c.stopInReplyWait ? 2 : 0.01;
    SessionOpened opened;
    auto started = std::chrono::steady_clock::now();
    {
      platform::interrupt::StopWindow window;
      std::thread stopper;
      if (c.stopInReplyWait) {
        stopper = std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          kill(getpid(), SIGTERM);
        });
      }
      opened = CoreDevice::open(coreDevice.get());
      if (stopper.joinable()) stopper.join();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(opened.reason.text(), "input-interrupted");
    EXPECT_FALSE(opened.session);
    EXPECT_FALSE(opened.notOffered);
    EXPECT_EQ(timeline(), c.timeline);
    EXPECT_LT(seconds, 1.0) << "the wait went on after the stop";
  }
}

// Two presses of one arrow key at least 100 ms apart, by a pause before the
// second; any other key, another arrow, or a press that comes late enough
// goes out at once.
TEST_F(CoreDeviceTest, PressesOfOneArrowKeyAreKeptApart) {
  constexpr std::int32_t LEFT = 0x50, RIGHT = 0x4F, A = 0x04;
  auto transport = session();
  ASSERT_TRUE(transport);
  const auto press = [&](std::int32_t usage) {
    EXPECT_FALSE(transport->key(usage, KeyDirection::down));
    EXPECT_FALSE(transport->key(usage, KeyDirection::up));
  };
  const auto pauses = [&] {
    std::vector<std::uint32_t> out;
    for (const auto& [ns, what] : dtuhid::noted) {
      if (what.rfind("pause ", 0) == 0) out.push_back(std::stoul(what.substr(6)));
    }
    dtuhid::noted.clear();
    return out;
  };
  pauses();
  press(LEFT);
  press(RIGHT);
  press(A);
  press(A);
  EXPECT_TRUE(pauses().empty()) << "first presses of each arrow, and other keys, wait for nothing";
  press(LEFT);
  std::vector<std::uint32_t> waited = pauses();
  ASSERT_EQ(waited.size(), 1u) << "the second press of the left arrow";
  EXPECT_GT(waited[0], 0u);
  EXPECT_LE(waited[0], ARROW_PRESS_SPACING_MICROSECONDS);
  std::this_thread::sleep_for(std::chrono::microseconds(ARROW_PRESS_SPACING_MICROSECONDS));
  press(LEFT);
  EXPECT_TRUE(pauses().empty()) << "100 ms after the last press: at once";
  // The presses and releases all went out.
  EXPECT_FALSE(transport->finish());
  Timeline keys;
  for (const auto& e : daemonLog()) {
    if (e.outcome == "handled") keys.push_back(virtualsim::describe(e));
  }
  EXPECT_EQ(keys.size(), 12u);
}

TEST_F(CoreDeviceTest, AStopInTheArrowKeysPauseSendsNoPress) {
  auto transport = session();
  ASSERT_TRUE(transport);
  ASSERT_FALSE(transport->key(0x52, KeyDirection::down));
  ASSERT_FALSE(transport->key(0x52, KeyDirection::up));
  dtuhid::stopInPause = 1;
  Reason reason;
  {
    platform::interrupt::StopWindow window;
    reason = transport->key(0x52, KeyDirection::down);
  }
  EXPECT_EQ(reason.text(), "input-interrupted");
  EXPECT_FALSE(transport->finish());
  Timeline keys;
  for (const auto& e : daemonLog()) keys.push_back(virtualsim::describe(e));
  EXPECT_EQ(keys, (Timeline{"probe", "handled key 82 1", "handled key 82 2"}));
}

}  // namespace
}  // namespace glimra::hid
