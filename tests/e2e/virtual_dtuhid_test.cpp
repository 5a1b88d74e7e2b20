// The virtual simulator's guest HID channel end to end: the virtual
// CoreSimulator's lookup:error: from a device's "dtuhid" object, a client
// process that exits with events unhandled, and the legacy client's
// shadowing once the daemon started (with the tool on its legacy transport).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/hid_log.h"

namespace glimra::e2e {
namespace {

std::string device(const std::string& state, const std::string& extra) {
  std::string entry = "{\"udid\": \"D1\", \"name\": \"Virtual iPhone\", \"state\": \"" + state + "\"";
  if (!extra.empty()) entry += ", " + extra;
  return "{\"devices\": [" + entry + "}]}";
}

Result client(const DeveloperDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {dir.path()};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(GLIMRA_DTUHID_CLIENT, all);
}

constexpr const char* NOT_VENDED = "0 com.apple.CoreSimulator.SimError 405\n";
constexpr const char* RESPAWNING = "0 com.apple.CoreSimulator.SimError 2\n";

TEST(VirtualLookup, TheDevicesDtuhidObjectDecidesEachLookup) {
  struct Case {
    std::string name, state, extra;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"no dtuhid object: not vended", "Booted", "", {"lookup", "1"}, NOT_VENDED},
      {"a port for each lookup", "Booted", "\"dtuhid\": {}", {"lookup", "2"}, "port\nport\n"},
      {"not vended before the boot completes", "Booting", "\"dtuhid\": {}", {"lookup", "1"}, NOT_VENDED},
      {"another service is not vended", "Booted", "\"dtuhid\": {}",
       {"lookup", "1", "com.apple.coredevice.feature.remote.hid.keyboard"}, NOT_VENDED},
      {"no lookup call", "Booted", "\"dtuhid\": {\"noLookup\": true}", {"lookup", "1"}, "no-lookup\n"},
      {"the first lookups fail with another error", "Booted", "\"dtuhid\": {\"lookupFailures\": 2}", {"lookup", "3"},
       std::string(RESPAWNING) + RESPAWNING + "port\n"},
      {"every endpoint fails", "Booted", "\"dtuhid\": {\"endpointFails\": true}", {"lookup", "2"},
       "port no-endpoint\nport no-endpoint\n"},
      {"every connection fails", "Booted", "\"dtuhid\": {\"connectionFails\": true}", {"lookup", "2"},
       "port no-connection\nport no-connection\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(device(c.state, c.extra));
    Result r = client(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(std::filesystem::exists(dir.deviceDir("D1") + "/dtuhid.started")) << "a lookup starts nothing";
  }
}

// "The first N lookups in a process": a second process fails them again.
TEST(VirtualLookup, EachProcessCountsItsOwnLookupFailures) {
  DeveloperDir dir(device("Booted", "\"dtuhid\": {\"lookupFailures\": 1}"));
  for (int run = 0; run < 2; ++run) EXPECT_EQ(client(dir, {"lookup", "2"}).out, std::string(RESPAWNING) + "port\n");
}

// A process that exits right after its last barrier, with the daemon still
// handling: what it had not handled is dropped-cancelled, written as the
// process ends; its first message started the daemon.
TEST(VirtualLookup, AProcessThatExitsLeavesItsUnhandledEventsDroppedCancelled) {
  DeveloperDir dir(device("Booted", "\"dtuhid\": {\"setupMs\": 0, \"handleMs\": 1000}"));
  Result r = client(dir, {"session"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "reply\n");
  auto entries = virtualsim::dtuhidLog(dir.deviceDir("D1"));
  ASSERT_EQ(entries.size(), 3u) << dir.deviceFile("D1", "dtuhid.log");
  EXPECT_EQ(entries[0].outcome, "probe");
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(entries[i].outcome, "dropped-cancelled");
    EXPECT_EQ(entries[i].usageCode, 4u);
    EXPECT_EQ(entries[i].state, i);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.deviceDir("D1") + "/dtuhid.started"));
}

// Once the guest HID daemon runs, legacy keys go to hid-shadowed.log (the
// guest no longer hears them) and still complete; touches too under
// "hubAttached": "all".
TEST(Shadowing, LegacySendsGoToTheShadowLogOnceTheDaemonStarted) {
  struct Case {
    std::string name, extra;
    bool startedFile;
    std::vector<std::string> command;
    bool shadowed;
  };
  const std::vector<std::string> text = {"text", "a"}, tap = {"tap", "10", "20", "100", "200"};
  const std::vector<Case> cases = {
      {"nothing started: keys land", "", false, text, false},
      {"hub attached from boot: keys shadowed", "\"hubAttached\": true", false, text, true},
      {"hub attached from boot: touches land", "\"hubAttached\": true", false, tap, false},
      {"hub attached for all: touches shadowed", "\"hubAttached\": \"all\"", false, tap, true},
      {"hub attached for all: keys shadowed", "\"hubAttached\": \"all\"", false, text, true},
      {"not attached", "\"hubAttached\": false", false, text, false},
      {"the daemon started this boot: keys shadowed", "", true, text, true},
      {"the daemon started this boot: touches land", "", true, tap, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(bootedDevices("D1", c.extra));
    if (c.startedFile) writeFile(dir.deviceDir("D1") + "/dtuhid.started", "");
    Environment env = dir.env();
    env["GLIMRA_HID"] = "legacy";
    Result r = runGlimra(c.command, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto shadow = virtualsim::shadowedLog(dir.deviceDir("D1"));
    auto landed = virtualsim::hidLog(dir.deviceDir("D1"));
    EXPECT_EQ(shadow.size(), c.shadowed ? 2u : 0u);
    EXPECT_EQ(landed.size(), c.shadowed ? 0u : 2u);
  }
}

// The daemon's first message is what starts it: after a client's session,
// the legacy keyboard is shadowed for the rest of the boot.
TEST(Shadowing, AClientsFirstMessageStartsTheDaemonForTheBoot) {
  DeveloperDir dir(bootedDevices("D1", "\"dtuhid\": {\"setupMs\": 0}"));
  Environment env = dir.env();
  env["GLIMRA_HID"] = "legacy";
  ASSERT_EQ(runGlimra({"text", "a"}, env).status, 0);
  EXPECT_EQ(messages(dir).size(), 2u);
  ASSERT_EQ(client(dir, {"session"}).out, "reply\n");
  ASSERT_EQ(runGlimra({"text", "b"}, env).status, 0);
  EXPECT_EQ(messages(dir).size(), 2u) << "nothing more lands";
  auto shadow = virtualsim::shadowedLog(dir.deviceDir("D1"));
  ASSERT_EQ(shadow.size(), 2u);
  EXPECT_EQ(Message{shadow[0]}.key(), (std::pair<std::uint32_t, std::uint32_t>{0x05, 1}));
}

#ifdef GLIMRA_HIDLOG
TEST(HidLog, DecoderPrintsTheDaemonsLogAndTheShadowLog) {
  DeveloperDir dir(bootedDevices("D1", "\"hubAttached\": true, \"dtuhid\": {\"setupMs\": 0, \"handleMs\": 1000}"));
  ASSERT_EQ(client(dir, {"session"}).out, "reply\n");
  Result decoded = runProgram(GLIMRA_HIDLOG, {dir.deviceDir("D1") + "/dtuhid.log"});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  auto out = lines(decoded.out);
  ASSERT_EQ(out.size(), 3u);
  auto peer = virtualsim::dtuhidLog(dir.deviceDir("D1")).at(0).peer;
  EXPECT_EQ(out[0], "    +0.000 ms  " + peer + " probe              probe");
  EXPECT_EQ(out[1].substr(13), "  " + peer + " dropped-cancelled  key   down  0x04 a");
  EXPECT_EQ(out[2].substr(13), "  " + peer + " dropped-cancelled  key   up    0x04 a");
  EXPECT_GE(std::stod(out[1].substr(0, 10)), 200.0) << "after the tail";

  Environment env = dir.env();
  env["GLIMRA_HID"] = "legacy";
  ASSERT_EQ(runGlimra({"key", "a"}, env).status, 0);
  Result shadow = runProgram(GLIMRA_HIDLOG, {dir.deviceDir("D1") + "/hid-shadowed.log"});
  EXPECT_EQ(shadow.status, 0);
  out = lines(shadow.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "    +0.000 ms  key   down  0x04 a");
}
#endif

}  // namespace
}  // namespace glimra::e2e
