// probe, tap and swipe end to end: the built binary against temporary
// developer directories, with what the virtual device logged in hid.log,
// and every construction and delivery diagnostic; the CoreDevice
// transport's deadlines too, with what its daemon logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/hid_log.h"
#include "virtualsim/dtuhid_log.h"

namespace glimra::e2e {
namespace {

std::string fixture(const std::string& name) { return std::string(GLIMRA_FIXTURE_DIR) + "/" + name + ".so"; }

TEST(Probe, OpensTheClientPrintsOkAndSendsNothing) {
  DeveloperDir dir(bootedDevices());
  // The surplus argument shows that probe ignores what follows it.
  Result r = runGlimra({"probe", "extra"}, dir.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(messages(dir).empty());
}

TEST(Probe, DeveloperDirWithATrailingSlashStillLoads) {
  DeveloperDir dir(bootedDevices());
  Result r = runGlimra({"probe"}, {{"GLIMRA_DEVELOPER_DIR", dir.path() + "/"}});
  EXPECT_EQ(r.out, "ok\n");
}

TEST(Probe, DemoDeveloperDirWorksWithNoSetting) {
  // nullopt removes the variable even when the test runner's own environment sets it, so the
  // binary has to find a directory without it.
  Result r = runGlimra({"probe"}, {{"GLIMRA_DEVELOPER_DIR", std::nullopt}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok\n");
}

TEST(Probe, Xcode27DemoDeveloperDirWorks) {
  Result r = runGlimra({"probe"}, {{"GLIMRA_DEVELOPER_DIR", GLIMRA_DEMO27_DEVELOPER_DIR}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.err, "");
}

// SimulatorKit in the developer directory's own PrivateFrameworks (Xcode 26
// and older) or in the SharedFrameworks folder beside it (Xcode 27): the old
// place first, the new one only when the old gives no library.
TEST(Construction, SimulatorKitInEitherPlaceTheOldOneFirst) {
  struct Case {
    std::string name;
    // What each place holds: "" nothing, "virtual" the virtual SimulatorKit,
    // "junk" a file that is no library, else a fixture library.
    std::string old, shared;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"Xcode 26 layout", "virtual", "", "ok\n", ""},
      {"Xcode 27 layout", "", "virtual", "ok\n", ""},
      {"both: the old place wins over a broken new one", "virtual", "no_mouse_builder", "ok\n", ""},
      {"both: the old place wins over a working new one", "no_mouse_builder", "virtual", "", "glimra: no-mouse-builder\n"},
      {"neither", "", "", "", "glimra: no-simulatorkit\n"},
      {"no library in the old place: the new one loads", "junk", "virtual", "ok\n", ""},
      {"no library in the new place", "", "junk", "", "glimra: no-simulatorkit\n"},
  };
  // The false keeps the constructor from linking the virtual SimulatorKit into the old place, so
  // each place holds just what its case names.
  for (const auto& c : cases) {
    DeveloperDir dir(bootedDevices(), false);
    writeFile(dir.path() + "/junk", "not a library");
    auto library = [&](const std::string& kit) {
      return kit == "virtual" ? virtualSimulatorKit() : kit == "junk" ? dir.path() + "/junk" : fixture(kit);
    };
    if (!c.old.empty()) dir.useSimulatorKit(library(c.old));
    if (!c.shared.empty()) dir.useSharedSimulatorKit(library(c.shared));
    // The developer directory is used as it is set, with or without a
    // trailing slash.
    for (const std::string& developerDir : {dir.path(), dir.path() + "/"}) {
      SCOPED_TRACE(c.name + ", " + developerDir);
      Result r = runGlimra({"probe"}, {{"GLIMRA_DEVELOPER_DIR", developerDir}});
      // Construction failures exit with 3, so the expected status follows from whether the case
      // expects a diagnostic.
      EXPECT_EQ(r.status, c.err.empty() ? 0 : 3);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(Tap, ReachesTheDeviceThroughTheXcode27Layout) {
  DeveloperDir dir(bootedDevices(), false);
  dir.useSharedSimulatorKit(virtualSimulatorKit());
  Result r = runGlimra({"tap", "100", "200", "400", "800"}, dir.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto m = messages(dir);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].direction(), 1u);
  EXPECT_EQ(m[1].direction(), 2u);
  // 100 / 400 is 0.25, which a double holds exactly, so plain equality works.
  EXPECT_EQ(m[1].x(), 0.25);
}

// Every reason of construction, each from a SimulatorKit that stops at its
// step; probe writes "ok" only once the client is open.
TEST(Construction, EachFailureHasItsReason) {
  struct Case {
    std::string name;
    std::string kit;  // a fixture library, "" for the virtual SimulatorKit, "-" for none
    std::string hid;  // the device's "hid" object
    std::string err;
  };
  // The fixtures each lack or break one step, while the initialiser cases use the virtual
  // SimulatorKit and steer it through the device's "hid" object. "no_builders" lacks two things at
  // once and so pins the order of the lookups.
  const std::vector<Case> cases = {
      {"no library", "-", "", "glimra: no-simulatorkit\n"},
      {"no touch builder", "no_mouse_builder", "", "glimra: no-mouse-builder\n"},
      {"neither builder: the touch builder is looked up first", "no_builders", "", "glimra: no-mouse-builder\n"},
      {"no keyboard builder", "no_keyboard_builder", "", "glimra: no-keyboard-builder\n"},
      {"no client class", "no_hid_class", "", "glimra: no-hid-class\n"},
      {"client class is not an NSObject", "hid_root_class", "", "glimra: no-hid-class\n"},
      {"alloc gives nil", "hid_alloc_nil", "", "glimra: no-hid-class\n"},
      {"alloc gives a class, not an instance", "hid_alloc_class", "", "glimra: no-hid-class\n"},
      {"no initialiser", "no_hid_init", "", "glimra: no-hid-init\n"},
      {"initialiser fails without an error", "", R"("initFails": true)", "glimra: hid-init-failed: unknown\n"},
      {"initialiser fails with an error", "", R"("initFails": true, "initError": "device is busy")",
       "glimra: hid-init-failed: device is busy\n"},
      {"no send method", "no_hid_send", "", "glimra: no-hid-send\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty hid leaves the member out altogether; otherwise the text is wrapped, so
    // "initFails": true becomes "hid": {"initFails": true}. The last argument is false only for
    // "-", the case with no library.
    DeveloperDir dir(bootedDevices("D1", c.hid.empty() ? "" : "\"hid\": {" + c.hid + "}"), c.kit != "-");
    // Replaces the link to the virtual SimulatorKit that the constructor has just made.
    if (c.kit != "-" && !c.kit.empty()) dir.useSimulatorKit(fixture(c.kit));
    // tap has to fail with the same diagnostic as probe. The log is checked after both, so it also
    // shows that the failed tap sent nothing.
    for (const auto& command : std::vector<std::vector<std::string>>{{"probe"}, {"tap", "1", "2", "3", "4"}}) {
      Result r = runGlimra(command, dir.env());
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(messages(dir).empty());
  }
}

TEST(Construction, ALibraryThatIsNotOneIsNoSimulatorKit) {
  DeveloperDir dir(bootedDevices(), false);
  // Here the junk is a regular file at the library's own path, not a link to one as in the layout
  // cases above.
  writeFile(dir.path() + "/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit", "not a library");
  EXPECT_EQ(runGlimra({"probe"}, dir.env()).err, "glimra: no-simulatorkit\n");
}

TEST(Delivery, ErrorsEndWithTheirDescriptionAfterWhatWasSent) {
  struct Case {
    std::string name, hid, err;
    std::size_t logged;  // messages the device received
  };
  // A tap is two messages. An error on the press stops it with one logged; with "failFrom": 2 the
  // press succeeds and the release fails, yet the device has logged both. The empty description
  // checks that the prefix is still printed, with its trailing space.
  const std::vector<Case> cases = {
      {"error on the press", R"("completionError": "device went away")", "glimra: hid-send-error: device went away\n", 1},
      {"empty description", R"("completionError": "")", "glimra: hid-send-error: \n", 1},
      {"error from the release on: the press stays delivered", R"("completionError": "lost", "failFrom": 2)",
       "glimra: hid-send-error: lost\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(bootedDevices("D1", "\"hid\": {" + c.hid + "}"));
    Result r = runGlimra({"tap", "10", "20", "100", "200"}, dir.env());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, c.err);
    auto logged = messages(dir);
    // ASSERT, not EXPECT: the next line indexes the first message, which must exist.
    ASSERT_EQ(logged.size(), c.logged);
    EXPECT_EQ(logged[0].direction(), 1u);
  }
}

TEST(Delivery, CompletionThatNeverComesTimesOutAfterFiveSeconds) {
  DeveloperDir dir(bootedDevices("D1", R"("hid": {"neverComplete": true})"));
  // A swipe would go on to send moves and a release, so a single logged message shows that the
  // timeout ended the whole gesture.
  Result r = runGlimra({"swipe", "1", "2", "3", "4", "10", "10"}, dir.env());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "glimra: hid-send-timeout\n");
  // Only a lower bound is checked, since a busy machine can make a run take longer but never
  // shorter.
  EXPECT_GE(r.seconds, 5.0);
  EXPECT_EQ(messages(dir).size(), 1u);  // the press; nothing after it
}

// What the guest HID daemon made of each message, in its order.
std::vector<std::string> outcomes(const DeveloperDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : virtualsim::parseDtuhidLog(dir.deviceFile("D1", "dtuhid.log"))) out.push_back(e.outcome);
  return out;
}

// The CoreDevice transport's deadlines on the clock a command runs by. The
// press's barrier never runs: the daemon takes the probe, then nothing.
TEST(Delivery, ACoreDeviceBarrierThatNeverRunsTimesOutAfterFiveSeconds) {
  DeveloperDir dir(bootedDevices("D1", R"("dtuhid": {"stallAfter": 1})"));
  Result r = runGlimra({"tap", "10", "20", "100", "200"}, dir.env());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "glimra: hid-send-timeout\n");
  EXPECT_GE(r.seconds, 5.0);
  EXPECT_EQ(outcomes(dir), (std::vector<std::string>{"probe", "dropped-cancelled"}));  // the press; nothing after it
  // The CoreDevice transport is logged in dtuhid.log, so an empty hid.log shows that the tap did
  // not also go out the other way.
  EXPECT_TRUE(messages(dir).empty());
}

// The first session's probe gets no reply within 4 s; the second session,
// 4 s later, carries the tap.
TEST(Delivery, AnUnansweredCoreDeviceProbeIsGivenUpOnAfterFourSeconds) {
  DeveloperDir dir(bootedDevices("D1", R"("dtuhid": {"unansweredProbes": 1})"));
  Result r = runGlimra({"tap", "10", "20", "100", "200"}, dir.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The bound is the sum of the two four-second spans. The outcomes below then show one probe for
  // each session, followed by the tap's press and release.
  EXPECT_GE(r.seconds, 8.0);
  EXPECT_EQ(outcomes(dir), (std::vector<std::string>{"probe", "probe", "handled", "handled"}));
  EXPECT_TRUE(messages(dir).empty());
}

TEST(Tap, PressThenReleaseAtTheRatiosAfterTheHold) {
  DeveloperDir dir(bootedDevices());
  // "abc" is not a number and is skipped, which leaves 100 200 390 844: the point and then the
  // screen size. Were it counted as an argument, the ratios below would come out differently.
  Result r = runGlimra({"tap", "100", "abc", "200", "390", "844"}, dir.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  auto m = messages(dir);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].direction(), 1u);
  EXPECT_EQ(m[1].direction(), 2u);
  for (const auto& message : m) {
    EXPECT_EQ(message.bytes.size(), 320u);
    // The expected value is the same division of the same doubles, so it can be compared exactly.
    EXPECT_EQ(message.x(), 100.0 / 390.0);
    EXPECT_EQ(message.y(), 200.0 / 844.0);
  }
  EXPECT_GE(msBetween(m[0], m[1]), 60.0);
}

TEST(Tap, RepeatCountsTapThatOften) {
  struct Case {
    std::string count;
    std::size_t taps;
  };
  // Fractions are cut off and anything below one tap becomes one: "2.9" gives 2, "1.9" and "-1"
  // give 1. The long negative number is the lowest 64-bit value and still counts as valid. The
  // last entry only begins like an infinity; as a word it leaves the single default tap.
  const std::vector<Case> cases = {
      {"0", 1}, {"-1", 1}, {"1.9", 1}, {"2.9", 2}, {"-9223372036854775808", 1}, {"-inf-is-a-word", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + c.count);
    DeveloperDir dir(bootedDevices());
    Result r = runGlimra({"tap", "1", "2", "3", "4", c.count}, dir.env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(messages(dir).size(), 2 * c.taps);
  }
}

TEST(Tap, RepeatedTapsPauseBetweenTaps) {
  DeveloperDir dir(bootedDevices());
  Result r = runGlimra({"tap", "1", "2", "3", "4", "3"}, dir.env());
  EXPECT_EQ(r.status, 0);
  auto m = messages(dir);
  ASSERT_EQ(m.size(), 6u);
  for (std::size_t i = 0; i < m.size(); ++i) {
    EXPECT_EQ(m[i].direction(), i % 2 == 0 ? 1u : 2u) << i;
    // Odd indexes are releases, so m[0] to m[1] is a hold of at least 60 ms and m[1] to m[2] a gap
    // of at least 120 ms.
    if (i == 0) continue;
    // The hold inside each tap, the gap between taps.
    EXPECT_GE(msBetween(m[i - 1], m[i]), i % 2 == 1 ? 60.0 : 120.0) << i;
  }
}

TEST(Tap, CountWithoutA64BitValueIsRefusedBeforeTheClientOpens) {
  // No SimulatorKit at all: the count is refused first.
  DeveloperDir dir(bootedDevices(), false);
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and -9.3e18 lies
  // just below the lowest one. "nan" and "inf" are read as numbers here, so they are refused and
  // not skipped as words are.
  for (const std::string count : {"nan", "inf", "-inf", "9223372036854775808", "1e19", "-1e19", "-9.3e18"}) {
    SCOPED_TRACE("count " + count);
    Result r = runGlimra({"tap", "1", "2", "3", "4", count}, dir.env());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "glimra: invalid-count\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(Swipe, DefaultDurationIsPressEighteenMovesRelease) {
  DeveloperDir dir(bootedDevices());
  Result r = runGlimra({"swipe", "10", "20", "30", "40", "390", "844"}, dir.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto m = messages(dir);
  // One press, 18 moves and one release. Eighteen steps of 16,666 us come to just under 300 ms.
  ASSERT_EQ(m.size(), 20u);
  EXPECT_EQ(m.front().x(), 10.0 / 390.0);
  EXPECT_EQ(m.front().y(), 20.0 / 844.0);
  // A move is logged with the same direction as a press, so indexes 0 to 18 all show 1 and only
  // the last message differs.
  for (std::size_t i = 0; i < 19; ++i) EXPECT_EQ(m[i].direction(), 1u) << i;
  EXPECT_EQ(m.back().direction(), 2u);
  EXPECT_EQ(m.back().x(), 30.0 / 390.0);
  EXPECT_EQ(m.back().y(), 40.0 / 844.0);
  // Each move is followed by the 16,666 us step.
  for (std::size_t i = 2; i < m.size(); ++i) EXPECT_GE(msBetween(m[i - 1], m[i]), 16.666) << i;
}

TEST(Swipe, DurationWithoutTimingIsRefusedBeforeTheClientOpens) {
  DeveloperDir dir(bootedDevices(), false);
  // "-0.002" is refused while the next test's "-0.001" is accepted, so the two lists together pin
  // the limit for tiny negative durations.
  for (const std::string ms : {"nan", "inf", "-inf", "-0.002", "-5", "1.5e20"}) {
    SCOPED_TRACE("ms " + ms);
    Result r = runGlimra({"swipe", "1", "2", "3", "4", "5", "6", ms}, dir.env());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "glimra: invalid-duration\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(Swipe, ShortAndZeroDurationsStillSendAllFourMessages) {
  // Even a duration of zero keeps two moves between press and release. From 0 to 100 on a screen
  // 100 wide they land at 0.5 and 1.0, so the finger reaches the end point before it lifts. "47.9"
  // still gives no third move.
  for (const std::string ms : {"0", "-0.001", "47.9"}) {
    SCOPED_TRACE("ms " + ms);
    DeveloperDir dir(bootedDevices());
    Result r = runGlimra({"swipe", "0", "0", "100", "100", "100", "100", ms}, dir.env());
    EXPECT_EQ(r.status, 0);
    auto m = messages(dir);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[1].x(), 0.5);
    EXPECT_EQ(m[2].x(), 1.0);
  }
}

TEST(Discovery, FirstBootedDeviceGetsTheMessages) {
  // The shut down device comes first to show that list order alone doesn't decide, and the second
  // booted one shows that the search stops at the first match.
  DeveloperDir dir(R"({"devices": [{"udid": "OFF", "state": "Shutdown"},
                                   {"udid": "FIRST", "state": "Booted"},
                                   {"udid": "SECOND", "state": "Booted"}]})");
  Result r = runGlimra({"tap", "1", "2", "3", "4"}, dir.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(messages(dir, "FIRST").size(), 2u);
  // The missing file is a stronger check than an empty log: the other devices were never written
  // to at all.
  EXPECT_FALSE(std::filesystem::exists(dir.deviceDir("SECOND") + "/hid.log"));
  EXPECT_FALSE(std::filesystem::exists(dir.deviceDir("OFF") + "/hid.log"));
}

#ifdef GLIMRA_HIDLOG
TEST(HidLog, DecoderPrintsOneLinePerMessage) {
  DeveloperDir dir(bootedDevices());
  ASSERT_EQ(runGlimra({"tap", "100", "200", "400", "800"}, dir.env()).status, 0);
  std::string log = dir.deviceDir("D1") + "/hid.log";
  writeFile(dir.path() + "/bad.log", dir.deviceFile("D1", "hid.log") + "12 zz\n");

  Result decoded = runProgram(GLIMRA_HIDLOG, {log});
  EXPECT_EQ(decoded.status, 0);
  auto out = lines(decoded.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "    +0.000 ms  touch down  x 0.250000 y 0.250000");
  // The time differs from run to run, so it is checked apart from the text. It fills the first 10
  // characters, as in "    +0.000", and " ms" brings the column to 13.
  EXPECT_EQ(out[1].substr(13), "  touch up    x 0.250000 y 0.250000");
  EXPECT_GE(std::stod(out[1].substr(0, 10)), 60.0);

  Result bad = runProgram(GLIMRA_HIDLOG, {dir.path() + "/bad.log"});
  EXPECT_EQ(bad.status, 1);
  // The messages before the bad line are still printed, although the exit status reports a
  // failure.
  EXPECT_EQ(lines(bad.out).size(), 2u);
  EXPECT_EQ(bad.err, "glimra-hidlog: line 3 is not a message\n");
}

// A swipe's later presses are its moves; the release ends the touch, so the
// next call's press is a touch of its own.
TEST(HidLog, DecoderPrintsASwipesPressesAfterTheFirstAsMoves) {
  DeveloperDir dir(bootedDevices());
  ASSERT_EQ(runGlimra({"swipe", "0", "0", "100", "100", "100", "100", "0"}, dir.env()).status, 0);
  // The second run adds to the same hid.log, so the decoder sees the swipe's four messages
  // followed by the tap's two.
  ASSERT_EQ(runGlimra({"tap", "25", "75", "100", "100"}, dir.env()).status, 0);
  Result decoded = runProgram(GLIMRA_HIDLOG, {dir.deviceDir("D1") + "/hid.log"});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  std::vector<std::string> touches;
  // Cuts off the 13 characters of the time column and the two spaces after it, leaving only text
  // that is the same in each run.
  for (const std::string& line : lines(decoded.out)) touches.push_back(line.substr(15));
  EXPECT_EQ(touches, (std::vector<std::string>{
                         "touch down  x 0.000000 y 0.000000", "touch move  x 0.500000 y 0.500000",
                         "touch move  x 1.000000 y 1.000000", "touch up    x 1.000000 y 1.000000",
                         "touch down  x 0.250000 y 0.750000", "touch up    x 0.250000 y 0.750000"}));
}
#endif

}  // namespace
}  // namespace glimra::e2e
