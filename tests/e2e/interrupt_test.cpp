// Stop signals end to end: the built binary, signalled part way through a
// command once the virtual device logged so many messages, and what the
// device received in the end. A completion delay keeps a delivery in
// progress long enough for the signal to land in it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/hid_log.h"

namespace glimra::e2e {
namespace {

using namespace std::chrono_literals;

const std::string INTERRUPTED = "glimra: input-interrupted\n";

// How long the slow device takes to complete each message: the window in
// which a test's signal must land. Wide, so that a loaded machine (the
// sanitizer stages run many of these at once) still hits it.
constexpr int WINDOW_MS = 1000;

std::string slowDevice(int completionMs) {
  return bootedDevices("D1", "\"hid\": {\"completionMs\": " + std::to_string(completionMs) + "}");
}

std::string hidLog(const DeveloperDir& dir) { return dir.deviceDir("D1") + "/hid.log"; }

// Runs glimra, sends the signal once the device logged `after` messages,
// and waits for the end.
Result signalledAfter(const DeveloperDir& dir, const std::vector<std::string>& args, std::size_t after, int sig) {
  Background run(GLIMRA_BINARY, args, dir.env());
  EXPECT_TRUE(waitForLines(hidLog(dir), after)) << "the device never logged " << after << " messages";
  run.signal(sig);
  return run.wait();
}

// Waits until the process has a file of this name mapped.
bool waitForMapping(int pid, const std::string& name) {
  for (int i = 0; i < 10000; ++i) {
    if (readFile("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Key messages as "E1 down", touches as "touch down" / "touch up".
std::vector<std::string> described(const std::vector<Message>& logged) {
  std::vector<std::string> out;
  for (const auto& m : logged)
    out.push_back(m.isKey() ? m.keyText() : std::string("touch ") + virtualsim::directionName(m.direction()));
  return out;
}

TEST(Interrupt, SwipeLiftsTheTouchAtTheLastPointSent) {
  DeveloperDir dir(bootedDevices());
  Result r = signalledAfter(dir, {"swipe", "0", "0", "390", "844", "390", "844", "5000"}, 10, SIGTERM);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, INTERRUPTED);
  EXPECT_EQ(r.out, "");
  auto m = messages(dir);
  ASSERT_GE(m.size(), 11u);
  ASSERT_LT(m.size(), 314u);  // the press, 312 moves, the release: cut short
  for (std::size_t i = 0; i + 1 < m.size(); ++i) EXPECT_EQ(m[i].direction(), 1u) << i;
  // One release, at the point of the last move, built as any release.
  const Message& up = m.back();
  const Message& last = m[m.size() - 2];
  EXPECT_EQ(up.direction(), 2u);
  EXPECT_EQ(up.x(), last.x());
  EXPECT_EQ(up.y(), last.y());
  EXPECT_TRUE(up.isTouch());
  EXPECT_GT(up.timestamp(), last.timestamp());  // a timestamp of its own
}

TEST(Interrupt, TapHeldDuringASlowPressIsReleasedOnceThePressCompletes) {
  DeveloperDir dir(slowDevice(WINDOW_MS));
  Result r = signalledAfter(dir, {"tap", "10", "20", "100", "200"}, 1, SIGINT);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, INTERRUPTED);
  auto m = messages(dir);
  ASSERT_EQ(described(m), (std::vector<std::string>{"touch down", "touch up"}));
  EXPECT_EQ(m[1].x(), 0.1);
  EXPECT_EQ(m[1].y(), 0.1);
  // The press's delivery ran its course before the release went out.
  EXPECT_GE(msBetween(m[0], m[1]), static_cast<double>(WINDOW_MS));
}

TEST(Interrupt, KeysDownAreReleasedInReverseOrderOfPressing) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::size_t after;  // messages logged before the signal
    int sig;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"a shifted letter down: the key, then Shift", {"text", "ABC"}, 2, SIGTERM,
       {"E1 down", "04 down", "04 up", "E1 up"}},
      {"only Shift down yet", {"text", "ABC"}, 1, SIGTERM, {"E1 down", "E1 up"}},
      {"a chord's key down: the key, then the modifiers in reverse", {"key", "cmd", "shift", "z"}, 3, SIGHUP,
       {"E3 down", "E1 down", "1D down", "1D up", "E1 up", "E3 up"}},
      {"the first modifier down", {"key", "cmd", "shift", "z"}, 1, SIGINT, {"E3 down", "E3 up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(slowDevice(WINDOW_MS));
    Result r = signalledAfter(dir, c.args, c.after, c.sig);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, INTERRUPTED);
    EXPECT_EQ(described(messages(dir)), c.logged);
  }
}

TEST(Interrupt, BetweenRepeatedTapsNothingMoreIsSent) {
  DeveloperDir dir(bootedDevices());
  Result r = signalledAfter(dir, {"tap", "1", "2", "3", "4", "1000"}, 4, SIGTERM);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, INTERRUPTED);
  auto m = messages(dir);
  // Whole taps only: the one in progress, if any, was completed by its release.
  ASSERT_GE(m.size(), 4u);
  ASSERT_LT(m.size(), 2000u);
  EXPECT_EQ(m.size() % 2, 0u);
  for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i].direction(), i % 2 == 0 ? 1u : 2u) << i;
}

// A signal during the last message: the command had nothing left to send,
// so it ends as it would have.
TEST(Interrupt, NothingLeftToSendEndsAsUsual) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {{"text", "a"}, {"04 down", "04 up"}},
      {{"tap", "1", "2", "3", "4"}, {"touch down", "touch up"}},
      {{"key", "return"}, {"28 down", "28 up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    DeveloperDir dir(slowDevice(300));
    Result r = signalledAfter(dir, c.args, c.logged.size(), SIGTERM);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(described(messages(dir)), c.logged);
  }
}

TEST(Interrupt, OutsideTheInputSignalsKeepTheirDefaultAction) {
  {
    SCOPED_TRACE("axtree, waiting for an answer");
    DeveloperDir dir(bootedDevices("D1", R"("accessibility": {"frontmost": {"accessibilityRole": "AXApplication"}, "responseMs": 3000})"));
    Background run(GLIMRA_BINARY, {"axtree"}, dir.env());
    // Past discovery once the translation framework is loaded (the device's
    // own log of answers is written at the end).
    ASSERT_TRUE(waitForMapping(run.pid(), "AccessibilityPlatformTranslation"));
    run.signal(SIGINT);
    Result r = run.wait();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.out, "");
  }
  {
    SCOPED_TRACE("discovery, waiting for xcode-select");
    DeveloperDir dir(bootedDevices());
    std::string pidFile = dir.path() + "/xcode-select.pid";
    Background run(GLIMRA_BINARY, {"tap", "1", "2", "3", "4"},
                   {{"GLIMRA_DEVELOPER_DIR", std::nullopt}, {"GLIMRA_VIRTUAL_XCODE_SELECT", "hold:" + pidFile}});
    ASSERT_TRUE(waitForLines(pidFile, 1));
    run.signal(SIGTERM);
    Result r = run.wait();
    kill(std::stoi(readFile(pidFile)), SIGKILL);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Interrupt, SignalsIgnoredAtTheStartStayIgnored) {
  DeveloperDir dir(bootedDevices());
  // As nohup and a shell's background job leave them.
  Background run("/bin/sh", {"-c", "trap '' INT HUP; exec \"$0\" \"$@\"", GLIMRA_BINARY, "swipe", "0", "0", "1", "1", "1", "1", "600"},
                 dir.env());
  ASSERT_TRUE(waitForLines(hidLog(dir), 3));
  run.signal(SIGINT);
  run.signal(SIGHUP);
  std::this_thread::sleep_for(50ms);
  run.signal(SIGINT);
  Result r = run.wait();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(messages(dir).size(), 39u);  // the press, 37 moves, the release
}

TEST(Interrupt, ASecondSignalEndsTheProcessByItsDefaultAction) {
  {
    SCOPED_TRACE("during the delivery in progress");
    DeveloperDir dir(slowDevice(3000));
    Background run(GLIMRA_BINARY, {"swipe", "0", "0", "1", "1", "1", "1"}, dir.env());
    ASSERT_TRUE(waitForLines(hidLog(dir), 1));
    run.signal(SIGTERM);
    std::this_thread::sleep_for(100ms);
    run.signal(SIGTERM);
    Result r = run.wait();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(messages(dir).size(), 1u);  // no release after the press completed
  }
  {
    SCOPED_TRACE("during the releases, by another of the three");
    DeveloperDir dir(slowDevice(1000));
    Background run(GLIMRA_BINARY, {"text", "A"}, dir.env());
    ASSERT_TRUE(waitForLines(hidLog(dir), 2));
    run.signal(SIGTERM);
    ASSERT_TRUE(waitForLines(hidLog(dir), 3));  // the key's release is on its way
    run.signal(SIGINT);
    Result r = run.wait();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(described(messages(dir)), (std::vector<std::string>{"E1 down", "04 down", "04 up"}));
  }
}

TEST(Interrupt, AFailingReleaseEndsWithItsDeliveryDiagnostic) {
  DeveloperDir dir(bootedDevices(
      "D1", "\"hid\": {\"completionMs\": " + std::to_string(WINDOW_MS) + ", \"completionError\": \"lost\", \"failFrom\": 2}"));
  Result r = signalledAfter(dir, {"tap", "1", "2", "3", "4"}, 1, SIGTERM);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "glimra: hid-send-error: lost\n");
  EXPECT_EQ(described(messages(dir)), (std::vector<std::string>{"touch down", "touch up"}));
}

}  // namespace
}  // namespace glimra::e2e
