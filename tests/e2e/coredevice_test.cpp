// The CoreDevice transport end to end: the built binary against virtual
// devices whose guest HID daemon logs every message it receives in
// dtuhid.log, beside the legacy client's hid.log.
//
// The daemon's defaults are chosen so that each part of the session shows
// when it goes missing: a peer's services come up 150 ms after its first
// message, so an event sent without the probe, or without the 200 ms after
// its reply, is dropped-inactive; and events here take HANDLE_MS each to be
// handled, so a last event whose connection was cancelled without the 80 ms
// drain is dropped-cancelled.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/hid_log.h"

namespace glimra::e2e {
namespace {

namespace fs = std::filesystem;
using virtualsim::DtuhidEntry;

constexpr const char* SERVICE = "com.apple.coredevice.feature.remote.hid.digitizer";
constexpr const char* DIGITIZER = "IndigoDigitizerEvent";
constexpr const char* KEYBOARD = "IndigoKeyboardButtonEvent";

// How long the virtual daemon takes over each event: short of the 16 ms
// swipe step, so no backlog builds up, and well inside the 80 ms drain.
constexpr int HANDLE_MS = 10;
// The tool's session numbers, as lower bounds seen from outside.
constexpr double TAIL_MS = 200;
constexpr double DRAIN_MS = 80;
constexpr double PROBE_DEADLINE_MS = 4000;
constexpr double BACKOFF_MS = 4000;

constexpr std::uint64_t LEFT_SHIFT = 0xE1, LEFT_GUI = 0xE3;

// A device whose daemon has these settings (JSON members, "" for none).
std::string withDaemon(const std::string& settings = "\"handleMs\": " + std::to_string(HANDLE_MS),
                       const std::string& more = "") {
  std::string extra = "\"dtuhid\": {" + settings + "}";
  if (!more.empty()) extra += ", " + more;
  return bootedDevices("D1", extra);
}

Environment transport(const DeveloperDir& dir, const std::optional<std::string>& value) {
  Environment env = dir.env();
  env["GLIMRA_HID"] = value;
  return env;
}

// The daemon's log in the order of the send calls.
std::vector<DtuhidEntry> daemonLog(const DeveloperDir& dir) {
  auto entries = virtualsim::dtuhidLog(dir.deviceDir("D1"));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DtuhidEntry& a, const DtuhidEntry& b) { return a.nanoseconds < b.nanoseconds; });
  return entries;
}

bool daemonStarted(const DeveloperDir& dir) { return fs::exists(dir.deviceDir("D1") + "/dtuhid.started"); }

double msBetween(const DtuhidEntry& a, const DtuhidEntry& b) {
  return (static_cast<double>(b.nanoseconds) - static_cast<double>(a.nanoseconds)) / 1e6;
}

double nowNs() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The same double, NaN for NaN whatever its sign (the log writes "nan").
bool sameRatio(std::optional<double> logged, double sent) {
  if (!logged) return false;
  if (std::isnan(sent)) return std::isnan(*logged);
  return std::bit_cast<std::uint64_t>(*logged) == std::bit_cast<std::uint64_t>(sent);
}

// A successful session, whatever the command: the probe first, every other
// message an event the daemon handled (nothing dropped or rejected), all on
// one peer, the first event after the tail. Gives the events.
std::vector<DtuhidEntry> sessionEvents(const DeveloperDir& dir) {
  auto entries = daemonLog(dir);
  EXPECT_FALSE(entries.empty()) << "nothing reached the daemon";
  if (entries.empty()) return {};
  const DtuhidEntry& probe = entries.front();
  EXPECT_EQ(probe.outcome, "probe");
  EXPECT_EQ(probe.messageType, KEYBOARD);
  EXPECT_EQ(probe.isBarrier, true);
  EXPECT_EQ(probe.usageCode, 0u);
  EXPECT_EQ(probe.state, 2u);
  std::vector<DtuhidEntry> events(entries.begin() + 1, entries.end());
  for (const DtuhidEntry& e : entries) {
    EXPECT_EQ(e.peer, probe.peer) << e.json;
    const virtualsim::JsonValue* feature = e.message.find("featureIdentifier");
    EXPECT_TRUE(feature && feature->text == SERVICE) << e.json;
  }
  for (const DtuhidEntry& e : events) {
    EXPECT_EQ(e.outcome, "handled") << e.json;
    EXPECT_EQ(e.isBarrier, false) << e.json;
    if (e.messageType == DIGITIZER) {
      const virtualsim::JsonValue* edge = e.message.find("payload.edge");
      const virtualsim::JsonValue* target = e.message.find("payload.target");
      EXPECT_TRUE(edge && edge->kind == virtualsim::JsonValue::Kind::INTEGER && edge->integer == 0) << e.json;
      EXPECT_TRUE(target && target->kind == virtualsim::JsonValue::Kind::INTEGER && target->integer == 0) << e.json;
      EXPECT_EQ(e.message.find("payload.pointTwo"), nullptr) << e.json;
    }
  }
  if (!events.empty()) EXPECT_GE(msBetween(probe, events.front()), TAIL_MS) << "the first event came before the tail";
  return events;
}

// One expected event: a touch (eventType, ratios) or a key (usage, state),
// with the least pause since the event before it.
struct Expected {
  bool touch;
  std::uint64_t code;  // eventType, or usage
  std::uint64_t state = 0;
  double x = 0, y = 0;
  double pauseMs = 0;
};
Expected touch(std::uint64_t eventType, double x, double y, double pauseMs = 0) {
  return {true, eventType, 0, x, y, pauseMs};
}
Expected key(std::uint64_t usage, std::uint64_t state, double pauseMs = 0) { return {false, usage, state, 0, 0, pauseMs}; }

void expectEvents(const std::vector<DtuhidEntry>& events, const std::vector<Expected>& expected) {
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i) + ": " + events[i].json);
    const Expected& want = expected[i];
    if (want.touch) {
      EXPECT_EQ(events[i].messageType, DIGITIZER);
      EXPECT_EQ(events[i].eventType, want.code);
      EXPECT_TRUE(sameRatio(events[i].x, want.x)) << "x " << want.x;
      EXPECT_TRUE(sameRatio(events[i].y, want.y)) << "y " << want.y;
    } else {
      EXPECT_EQ(events[i].messageType, KEYBOARD);
      EXPECT_EQ(events[i].usageCode, want.code);
      EXPECT_EQ(events[i].state, want.state);
    }
    if (i > 0 && want.pauseMs > 0) EXPECT_GE(msBetween(events[i - 1], events[i]), want.pauseMs);
  }
}

// ----- Which transport carries the input. -----

TEST(TransportChoice, GlimraHidComparedByteForByteWithAndWithoutAPort) {
  enum Lands { CORE_DEVICE, LEGACY, REFUSED };
  struct Case {
    std::string name;
    std::optional<std::string> value;
    bool port;
    std::vector<std::string> args;
    Lands lands;
    int status;
    std::string err;
  };
  const std::vector<std::string> tap = {"tap", "10", "20", "100", "200"};
  const std::string unknown = "glimra: unknown-hid-transport\n";
  const std::vector<Case> cases = {
      {"unset, with a port", std::nullopt, true, tap, CORE_DEVICE, 0, ""},
      {"unset, no port", std::nullopt, false, tap, LEGACY, 0, ""},
      {"empty, with a port", "", true, tap, CORE_DEVICE, 0, ""},
      {"empty, no port", "", false, tap, LEGACY, 0, ""},
      {"auto, with a port", "auto", true, tap, CORE_DEVICE, 0, ""},
      {"auto, no port", "auto", false, tap, LEGACY, 0, ""},
      {"legacy, with a port", "legacy", true, tap, LEGACY, 0, ""},
      {"legacy, no port", "legacy", false, tap, LEGACY, 0, ""},
      {"coredevice, with a port", "coredevice", true, tap, CORE_DEVICE, 0, ""},
      {"coredevice, no port", "coredevice", false, tap, REFUSED, 3, "glimra: no-hid-service\n"},
      {"AUTO", "AUTO", true, tap, REFUSED, 3, unknown},
      {"Legacy", "Legacy", false, tap, REFUSED, 3, unknown},
      {"a space before auto", " auto", true, tap, REFUSED, 3, unknown},
      {"a line feed after auto", "auto\n", true, tap, REFUSED, 3, unknown},
      {"coredevice with a space after", "coredevice ", true, tap, REFUSED, 3, unknown},
      {"unknown, even without a command word", "AUTO", true, {}, REFUSED, 3, unknown},
      {"unknown, for an unknown command word", "x", true, {"Tap"}, REFUSED, 3, unknown},
      {"unknown, for axtree", "AUTO", true, {"axtree"}, REFUSED, 3, unknown},
      {"unknown, before the arguments", "AUTO", true, {"tap", "1"}, REFUSED, 3, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(c.port ? withDaemon() : bootedDevices());
    Result r = runGlimra(c.args, transport(dir, c.value));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    std::size_t legacy = messages(dir).size();
    if (c.lands == CORE_DEVICE) {
      EXPECT_EQ(legacy, 0u);
      expectEvents(sessionEvents(dir), {touch(0, 0.1, 0.1), touch(2, 0.1, 0.1, 60)});
    } else {
      EXPECT_EQ(legacy, c.lands == LEGACY ? 2u : 0u);
      EXPECT_EQ(dir.deviceFile("D1", "dtuhid.log"), "");
      EXPECT_FALSE(daemonStarted(dir)) << "nothing may start the daemon";
    }
  }
}

// axtree opens no transport: a forced one that could not open changes nothing.
TEST(TransportChoice, AxtreeOpensNoTransport) {
  DeveloperDir dir(bootedDevices("D1", R"("accessibility": {"frontmost": {"accessibilityLabel": "A"}})"));
  Result r = runGlimra({"axtree"}, transport(dir, "coredevice"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"label\":\"A\""), std::string::npos) << r.out;
}

// Under auto, a device that does not offer the service at all leaves the
// legacy services alive, so the input goes there.
TEST(TransportChoice, AutoFallsBackToLegacyOnlyWhenTheServiceIsNotOffered) {
  struct Case {
    std::string name, devices, binary;
    int status;
    std::string err;
    std::size_t legacy;
  };
  const std::string newHost = R"("coreSimulatorVersion": "1171.7", )";
  const std::vector<Case> cases = {
      {"no service vended, on a host with the daemon",
       "{" + newHost + bootedDevices().substr(1), GLIMRA_BINARY, 0, "", 2},
      {"no lookup call", withDaemon("\"noLookup\": true"), GLIMRA_BINARY, 0, "", 2},
      // The daemon may run: nothing falls back.
      {"libxpc without its simulator calls", withDaemon(), GLIMRA_FIXTURE_ROOT_BINARY, 3, "glimra: no-xpc-sim\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(c.devices);
    Result r = runProgram(c.binary, {"text", "a"}, transport(dir, "auto"));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(messages(dir).size(), c.legacy);
    EXPECT_EQ(dir.deviceFile("D1", "dtuhid.log"), "");
    // Permanent: given up at once, before a retry's backoff would have ended.
    EXPECT_LT(r.seconds * 1000, BACKOFF_MS);
  }
}

// The host decides under auto: the CoreDevice channel when the loaded
// CoreSimulator is 1155.4 or later or the device's data directory holds the
// daemon's launchd job; else the legacy client at once, with no lookup (a
// lookup that would fail costs nothing there).
TEST(TransportChoice, TheHostDecidesTheChannel) {
  enum Lands { CORE_DEVICE, LEGACY };
  struct Case {
    std::string name;
    std::string version;  // the top of devices.json: "" for none, else a JSON value
    std::string device;   // the device's extra members
    Lands lands;
  };
  const std::string daemon = R"("dtuhid": {"handleMs": 10})";
  const std::string failingDaemon = R"("dtuhid": {"lookupFailures": 9})";
  const std::vector<Case> cases = {
      {"old host, no launchd job, the lookup would answer", "", daemon + R"(, "dtuhidPlist": false)", LEGACY},
      {"old host, no launchd job, the lookup would fail", "", failingDaemon + R"(, "dtuhidPlist": false)", LEGACY},
      {"old host, no launchd job, not vended", "", "", LEGACY},
      {"an Xcode 26 host named", R"("1051.17.7")", daemon + R"(, "dtuhidPlist": false)", LEGACY},
      {"just below 1155.4", R"("1155.3")", daemon + R"(, "dtuhidPlist": false)", LEGACY},
      {"a version that is no text", "1171.7", daemon + R"(, "dtuhidPlist": false)", LEGACY},
      {"new host, no launchd job, the lookup answers", R"("1155.10")", daemon + R"(, "dtuhidPlist": false)",
       CORE_DEVICE},
      {"new host, no launchd job, not vended", R"("1171.7")", "", LEGACY},
      {"old host with the launchd job, the lookup answers", "", daemon, CORE_DEVICE},
      {"old host with the launchd job, not vended", "", R"("dtuhidPlist": true)", LEGACY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string devices = bootedDevices("D1", c.device);
    if (!c.version.empty()) devices = R"({"coreSimulatorVersion": )" + c.version + ", " + devices.substr(1);
    DeveloperDir dir(devices);
    Result r = runGlimra({"tap", "10", "20", "100", "200"}, transport(dir, std::nullopt));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.seconds * 1000, BACKOFF_MS) << "no attempt was retried";
    if (c.lands == CORE_DEVICE) {
      EXPECT_TRUE(messages(dir).empty());
      expectEvents(sessionEvents(dir), {touch(0, 0.1, 0.1), touch(2, 0.1, 0.1, 60)});
    } else {
      EXPECT_EQ(messages(dir).size(), 2u);
      EXPECT_FALSE(daemonStarted(dir)) << "nothing may start the daemon";
    }
  }
}

// One source reports that the daemon acknowledges a message it does not
// reply to with XPC's interruption error in the reply's place: such a probe
// opens the session.
TEST(TransportChoice, AProbeAcknowledgedInTheReplysPlaceOpensTheSession) {
  DeveloperDir dir(withDaemon("\"handleMs\": 10, \"acknowledgeProbes\": true"));
  Result r = runGlimra({"tap", "10", "20", "100", "200"}, dir.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.seconds * 1000, BACKOFF_MS) << "the first attempt opened";
  expectEvents(sessionEvents(dir), {touch(0, 0.1, 0.1), touch(2, 0.1, 0.1, 60)});
}

// Forced, the same failures are the tool's: nothing goes out on either channel.
TEST(TransportChoice, ForcedCoreDeviceReportsWhyNoSessionCouldStart) {
  struct Case {
    std::string name, devices, binary, err;
  };
  const std::vector<Case> cases = {
      {"no service vended", bootedDevices(), GLIMRA_BINARY, "glimra: no-hid-service\n"},
      {"no lookup call", withDaemon("\"noLookup\": true"), GLIMRA_BINARY, "glimra: no-hid-service\n"},
      {"libxpc without its simulator calls", withDaemon(), GLIMRA_FIXTURE_ROOT_BINARY, "glimra: no-xpc-sim\n"},
  };
  for (const Case& c : cases) {
    for (const std::string& command : {"probe", "tap"}) {
      SCOPED_TRACE(c.name + ", " + command);
      DeveloperDir dir(c.devices);
      std::vector<std::string> args = {command};
      if (command == "tap") args.insert(args.end(), {"1", "2", "3", "4"});
      Result r = runProgram(c.binary, args, transport(dir, "coredevice"));
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(messages(dir).empty());
      EXPECT_EQ(dir.deviceFile("D1", "dtuhid.log"), "");
      EXPECT_LT(r.seconds * 1000, BACKOFF_MS) << "permanent: no retry";
    }
  }
}

// ----- The session's retries: the slow runs, side by side. -----

// Every attempt used up costs the 4 s backoffs in real time (the silent
// daemon also the 4 s probe deadline each time: about 36 s, the only such
// run of the suite), so these rows run at once, each in its own thread.
TEST(Session, RetriesUpToFiveAttemptsThenTheLastAttemptsReason) {
  struct Row {
    std::string name, settings, value;
    int status;
    std::string err;
    std::size_t legacy;  // messages in hid.log
    bool session;        // a session opened: probe, then the tap handled
    double leastSeconds;
  };
  const double fourBackoffs = 4 * BACKOFF_MS / 1000;
  const std::vector<Row> rows = {
      // A probe went out, so nothing falls back: the daemon it started
      // takes the legacy services away.
      {"a silent daemon, under auto", "\"silent\": true", "auto", 3, "glimra: hid-service-silent\n", 0, false,
       (5 * PROBE_DEADLINE_MS + 4 * BACKOFF_MS) / 1000},
      {"every endpoint fails", "\"endpointFails\": true", "coredevice", 3, "glimra: hid-init-failed: endpoint\n", 0,
       false, fourBackoffs},
      {"every connection fails", "\"connectionFails\": true", "coredevice", 3,
       "glimra: hid-init-failed: connection\n", 0, false, fourBackoffs},
      {"five lookups without a port", "\"lookupFailures\": 5", "coredevice", 3, "glimra: no-hid-service\n", 0, false,
       fourBackoffs},
      {"four lookups without a port: the fifth attempt opens", "\"lookupFailures\": 4", "coredevice", 0, "", 0, true,
       fourBackoffs},
      // The host has the daemon: nothing falls back, probe or not.
      {"every endpoint fails, under auto", "\"endpointFails\": true", "auto", 3, "glimra: hid-init-failed: endpoint\n",
       0, false, fourBackoffs},
      {"every connection fails, under auto", "\"connectionFails\": true", "auto", 3,
       "glimra: hid-init-failed: connection\n", 0, false, fourBackoffs},
      {"five lookups without a port, under auto", "\"lookupFailures\": 5", "", 3, "glimra: no-hid-service\n", 0, false,
       fourBackoffs},
  };
  std::vector<std::unique_ptr<DeveloperDir>> dirs;
  for (const Row& row : rows) dirs.push_back(std::make_unique<DeveloperDir>(withDaemon(row.settings)));
  std::vector<Result> results(rows.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < rows.size(); ++i)
    threads.emplace_back([&, i] { results[i] = runGlimra({"tap", "10", "20", "100", "200"}, transport(*dirs[i], rows[i].value)); });
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const DeveloperDir& dir = *dirs[i];
    const Result& r = results[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(messages(dir).size(), row.legacy);
    EXPECT_GE(r.seconds, row.leastSeconds);
    if (row.session) {
      expectEvents(sessionEvents(dir), {touch(0, 0.1, 0.1), touch(2, 0.1, 0.1, 60)});
    } else if (row.settings.find("silent") != std::string::npos) {
      // Five attempts, each a new connection (a new peer) with its probe,
      // each after the last one's deadline and the backoff.
      auto entries = daemonLog(dir);
      ASSERT_EQ(entries.size(), 5u) << dir.deviceFile("D1", "dtuhid.log");
      std::set<std::string> peers;
      for (std::size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(entries[k].outcome, "dropped-inactive");
        EXPECT_EQ(entries[k].isBarrier, true);
        peers.insert(entries[k].peer);
        if (k > 0) EXPECT_GE(msBetween(entries[k - 1], entries[k]), PROBE_DEADLINE_MS + BACKOFF_MS) << k;
      }
      EXPECT_EQ(peers.size(), 5u);
    } else {
      EXPECT_EQ(dir.deviceFile("D1", "dtuhid.log"), "") << "no connection, so no message";
      EXPECT_FALSE(daemonStarted(dir));
    }
  }
}

// ----- Failures once the session is open. -----

TEST(Session, SendFailuresEndTheCommandAndNothingMoreGoesOut) {
  struct Case {
    std::string name, settings, err;
    std::vector<std::string> outcomes;  // the daemon's log after the probe
  };
  const std::vector<Case> cases = {
      // The daemon resets after the press: the release is not sent to a
      // connection that would reconnect to a daemon without the touch.
      {"interrupted after the press", "\"interruptAfter\": 1", "glimra: hid-send-error: Connection interrupted\n",
       {"handled"}},
      // The release's barrier never completes: it waits out its deadline.
      {"no barrier completes after the press", "\"stallAfter\": 2", "glimra: hid-send-timeout\n",
       {"handled", "dropped-cancelled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(withDaemon(c.settings));
    Result r = runGlimra({"tap", "10", "20", "100", "200"}, dir.env());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(messages(dir).empty()) << "nothing falls back once the session is open";
    auto entries = daemonLog(dir);
    ASSERT_EQ(entries.size(), c.outcomes.size() + 1) << dir.deviceFile("D1", "dtuhid.log");
    EXPECT_EQ(entries[0].outcome, "probe");
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      EXPECT_EQ(entries[i + 1].outcome, c.outcomes[i]);
      EXPECT_EQ(entries[i + 1].eventType, i == 0 ? 0u : 2u);
    }
  }
}

// ----- The input as the daemon received it. -----

TEST(Sequences, EachCommandsEventsRatiosAndPauses) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<Expected> events;
  };
  const double inf = HUGE_VAL, nan = std::nan("");
  const std::vector<Case> cases = {
      {"tap: press, 60 ms, release", {"tap", "100", "200", "400", "800"}, {touch(0, 0.25, 0.25), touch(2, 0.25, 0.25, 60)}},
      {"tap: ratios as computed, not rounded", {"tap", "1", "2", "3", "7"},
       {touch(0, 1.0 / 3.0, 2.0 / 7.0), touch(2, 1.0 / 3.0, 2.0 / 7.0, 60)}},
      {"tap in a space of width 0: infinite and NaN ratios pass", {"tap", "10", "0", "0", "0"},
       {touch(0, inf, nan), touch(2, inf, nan, 60)}},
      {"tap in a space of width 0, a negative point", {"tap", "-10", "20", "0", "200"},
       {touch(0, -inf, 0.1), touch(2, -inf, 0.1, 60)}},
      {"repeated tap: each press a new touch, 120 ms apart", {"tap", "50", "100", "100", "200", "3"},
       {touch(0, 0.5, 0.5), touch(2, 0.5, 0.5, 60), touch(0, 0.5, 0.5, 120), touch(2, 0.5, 0.5, 60),
        touch(0, 0.5, 0.5, 120), touch(2, 0.5, 0.5, 60)}},
      {"text: 12 ms held, 12 ms apart, Left Shift around a shifted character", {"text", "aB"},
       {key(0x04, 1), key(0x04, 2, 12), key(LEFT_SHIFT, 1, 12), key(0x05, 1), key(0x05, 2, 12), key(LEFT_SHIFT, 2)}},
      {"chord: modifiers in order, the key held 30 ms, released in reverse", {"key", "cmd", "shift", "a"},
       {key(LEFT_GUI, 1), key(LEFT_SHIFT, 1), key(0x04, 1), key(0x04, 2, 30), key(LEFT_SHIFT, 2), key(LEFT_GUI, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(withDaemon());
    Result r = runGlimra(c.args, dir.env());
    double endedNs = nowNs();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(messages(dir).empty());
    auto events = sessionEvents(dir);
    expectEvents(events, c.events);
    // The drain: the connection stays at least 80 ms past the last send.
    if (!events.empty()) EXPECT_GE((endedNs - static_cast<double>(events.back().nanoseconds)) / 1e6, DRAIN_MS);
  }
}

// A swipe's points over the CoreDevice transport are those of the legacy
// transport, bit for bit: the press, each step's move, the release.
TEST(Sequences, SwipeSendsTheLegacyTransportsPointsAsMoves) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"default duration", {"swipe", "10", "20", "300", "700", "390", "844"}},
      {"a short swipe: two steps", {"swipe", "0", "0", "1", "3", "7", "11", "20"}},
      {"a space of width 0", {"swipe", "0", "10", "50", "30", "0", "40", "100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir legacyDir(bootedDevices());
    ASSERT_EQ(runGlimra(c.args, legacyDir.env()).status, 0);
    auto legacy = messages(legacyDir);
    DeveloperDir dir(withDaemon());
    Result r = runGlimra(c.args, dir.env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto events = sessionEvents(dir);
    ASSERT_GE(legacy.size(), 4u);
    std::vector<Expected> expected;
    double step = 0;
    {
      double ms = c.args.size() > 7 ? std::stod(c.args[7]) : 300;
      auto steps = std::max<std::int64_t>(static_cast<std::int64_t>(ms * 0.0625), 2);
      step = std::floor(ms * 1000 / static_cast<double>(steps)) / 1000;  // whole microseconds
    }
    for (std::size_t i = 0; i < legacy.size(); ++i) {
      std::uint64_t type = i == 0 ? 0 : i + 1 == legacy.size() ? 2 : 1;
      // Every move but the first, and the release, come a step after the last move.
      double pause = i >= 2 ? step : 0;
      expected.push_back(touch(type, legacy[i].x(), legacy[i].y(), pause));
    }
    expectEvents(events, expected);
  }
}

// probe opens the session and closes it: "ok" only once the reply came and
// the tail passed, and nothing but the probe reaches the daemon.
TEST(Sequences, ProbePrintsOkAfterTheReplyAndTheTail) {
  for (int replyMs : {5, 300}) {
    SCOPED_TRACE("reply after " + std::to_string(replyMs) + " ms");
    DeveloperDir dir(withDaemon("\"replyMs\": " + std::to_string(replyMs)));
    Result r = runGlimra({"probe"}, dir.env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sessionEvents(dir).empty());
    EXPECT_GE(r.seconds * 1000, replyMs + TAIL_MS);
    EXPECT_TRUE(messages(dir).empty());
  }
}

// ----- Stop signals. -----

// Starts glimra, sends SIGTERM once the daemon logged this many lines (the
// probe among them), and waits for its end.
Result stoppedAfter(const DeveloperDir& dir, const std::vector<std::string>& args, std::size_t lines) {
  Background run(GLIMRA_BINARY, args, dir.env());
  EXPECT_TRUE(waitForLines(dir.deviceDir("D1") + "/dtuhid.log", lines)) << "the daemon never logged " << lines;
  run.signal(SIGTERM);
  return run.wait();
}

TEST(Stop, MidSwipeTheTouchIsReleasedAtTheLastPointAndHandled) {
  DeveloperDir dir(withDaemon());
  Result r = stoppedAfter(dir, {"swipe", "0", "0", "390", "844", "390", "844", "5000"}, 10);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "glimra: input-interrupted\n");
  auto events = sessionEvents(dir);
  ASSERT_GE(events.size(), 10u);
  ASSERT_LT(events.size(), 314u) << "cut short";
  EXPECT_EQ(events.front().eventType, 0u);
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].eventType, 1u) << i;
  const DtuhidEntry& up = events.back();
  const DtuhidEntry& last = events[events.size() - 2];
  EXPECT_EQ(up.eventType, 2u);
  EXPECT_TRUE(sameRatio(up.x, *last.x));
  EXPECT_TRUE(sameRatio(up.y, *last.y));
}

// The chord lasts some 30 ms, so the signal may miss it: a run that missed
// must still have pressed and released everything in order, and the test
// tries until one run was stopped in it.
TEST(Stop, MidChordTheKeysDownAreReleasedInReverseAndHandled) {
  const std::vector<std::uint64_t> chord = {LEFT_GUI, 0xE0, 0xE2, LEFT_SHIFT, 0x04};
  bool stoppedInside = false;
  for (int attempt = 0; attempt < 8 && !stoppedInside; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    // Quick handling, so the first key's line shows early in the chord; the
    // releases still need the drain.
    DeveloperDir dir(withDaemon("\"handleMs\": 5"));
    Result r = stoppedAfter(dir, {"key", "cmd", "ctrl", "alt", "shift", "a"}, 2);
    EXPECT_EQ(r.signal, 0);
    auto events = sessionEvents(dir);
    // Some prefix of the chord down, then exactly those keys up in reverse.
    std::size_t downs = 0;
    while (downs < events.size() && events[downs].state == 1u) ++downs;
    ASSERT_GE(downs, 1u);
    ASSERT_LE(downs, chord.size());
    ASSERT_EQ(events.size(), 2 * downs);
    for (std::size_t i = 0; i < downs; ++i) {
      EXPECT_EQ(events[i].usageCode, chord[i]) << i;
      EXPECT_EQ(events[2 * downs - 1 - i].usageCode, chord[i]) << i;
      EXPECT_EQ(events[2 * downs - 1 - i].state, 2u) << i;
    }
    if (r.status == 3) {
      EXPECT_EQ(r.err, "glimra: input-interrupted\n");
      stoppedInside = true;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(downs, chord.size()) << "only a whole chord ends as usual";
    }
  }
  EXPECT_TRUE(stoppedInside) << "no signal landed inside the chord";
}

// ----- Several clients, and the legacy channel beside the daemon. -----

TEST(Clients, TwoProcessesTappingOneDeviceAtOnceAreBothHandled) {
  DeveloperDir dir(withDaemon());
  const std::vector<std::string> taps = {"tap", "10", "20", "100", "200", "4"};
  Background first(GLIMRA_BINARY, taps, dir.env());
  Background second(GLIMRA_BINARY, taps, dir.env());
  Result a = first.wait(), b = second.wait();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  std::map<std::string, std::vector<DtuhidEntry>> byPeer;
  for (const DtuhidEntry& e : daemonLog(dir)) byPeer[e.peer].push_back(e);
  ASSERT_EQ(byPeer.size(), 2u) << dir.deviceFile("D1", "dtuhid.log");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const auto& [peer, entries] : byPeer) {
    SCOPED_TRACE(peer);
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries.front().outcome, "probe");
    for (std::size_t i = 1; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].outcome, "handled");
      EXPECT_EQ(entries[i].eventType, i % 2 == 1 ? 0u : 2u);
    }
    spans.emplace_back(entries.front().nanoseconds, entries.back().nanoseconds);
  }
  EXPECT_NE(byPeer.begin()->first.substr(0, byPeer.begin()->first.find('.')),
            byPeer.rbegin()->first.substr(0, byPeer.rbegin()->first.find('.')))
      << "one peer per process";
  EXPECT_LT(std::max(spans[0].first, spans[1].first), std::min(spans[0].second, spans[1].second))
      << "the two sessions overlapped";
}

// With Device Hub attached the guest listens only to the daemon: auto
// reaches it; forced legacy keys are completed but never land, and the
// legacy channel cannot tell, so the command still succeeds.
TEST(Clients, WithTheHubAttachedAutoReachesTheDaemonAndLegacyKeysAreShadowed) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("legacy")}) {
    SCOPED_TRACE(value.value_or("unset"));
    DeveloperDir dir(withDaemon("", "\"hubAttached\": true"));
    Result r = runGlimra({"key", "return"}, transport(dir, value));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(messages(dir).empty());
    auto shadowed = virtualsim::shadowedLog(dir.deviceDir("D1"));
    if (value) {
      EXPECT_EQ(shadowed.size(), 2u);
      EXPECT_EQ(dir.deviceFile("D1", "dtuhid.log"), "");
    } else {
      EXPECT_TRUE(shadowed.empty());
      expectEvents(sessionEvents(dir), {key(0x28, 1), key(0x28, 2, 30)});
    }
  }
}

// ----- In a batch. -----

// A stop signal while a batch opens its session ends the line at once, in
// whichever wait of the opening it came: the 4 s backoff between attempts,
// the probe's reply wait. Nothing falls back to the legacy client.
TEST(Batch, AStopWhileTheSessionOpensEndsTheLineAtOnce) {
  struct Row {
    std::string name, settings, value;
  };
  const std::vector<Row> rows = {
      {"forced, every endpoint fails: in a backoff", "\"endpointFails\": true", "coredevice"},
      {"auto, the lookups give no port: in a backoff", "\"lookupFailures\": 9", "auto"},
      {"auto, a silent daemon: in the wait for a reply", "\"silent\": true", "auto"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeveloperDir dir(withDaemon(row.settings));
    Background run(GLIMRA_BINARY, {"batch"}, transport(dir, row.value), Background::PipedInput{});
    ASSERT_TRUE(run.input("tap 10 20 100 200\n"));
    // Into the first backoff or the first reply wait, both 4 s long.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    Result r = run.wait();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "glimra: line 1: input-interrupted\n");
    EXPECT_EQ(r.out, "");
    EXPECT_LT(seconds, BACKOFF_MS / 1000 / 2) << "the opening went on after the stop";
    EXPECT_TRUE(messages(dir).empty()) << "nothing falls back after a stop";
  }
}

// The daemon drops a press of an arrow key that comes less than 100 ms
// after the one before: lines of one arrow key each land, 100 ms apart.
TEST(Batch, PressesOfOneArrowKeyLandAtLeast100MsApart) {
  DeveloperDir dir(withDaemon());
  Result r;
  {
    Background run(GLIMRA_BINARY, {"batch"}, dir.env(), Background::PipedInput{});
    run.input("key left\nkey left\nkey right\nkey left\n");
    run.endInput();
    r = run.wait();
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "ok\nok\nok\nok\n");
  auto events = sessionEvents(dir);
  expectEvents(events, {key(0x50, 1), key(0x50, 2), key(0x50, 1), key(0x50, 2), key(0x4F, 1), key(0x4F, 2),
                        key(0x50, 1), key(0x50, 2)});
  if (events.size() == 8) {
    EXPECT_GE(msBetween(events[0], events[2]), 100.0);
    EXPECT_GE(msBetween(events[2], events[6]), 100.0);
  }
}

}  // namespace
}  // namespace glimra::e2e
