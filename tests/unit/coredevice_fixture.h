#pragma once
// The CoreDevice transport against the virtual guest HID daemon behind the
// libxpc stand-in, for a fake device made at run time whose lookup:error:
// starts the daemon with a test's settings. The same device also opens the
// legacy client on the virtual SimulatorKit (the HID fixture), for the
// choice between the two.
//
// Every lookup, wait, deadline and pause is noted with its time on the
// monotonic clock, as the daemon notes each message with the time of its
// send call; merged, they give the exact order of everything the transport
// did. The waits are noted and not waited: the backoff and the tail not at
// all (the daemon's services are up at once here), the drain only until the
// daemon handled what it took; a test of the waits themselves waits them on
// the clock (realWaits). The long deadlines (the 4 s and 5 s) are noted and
// cut short; the pauses of the commands are noted and not slept.
//
// The host: the fake device's data directory holds the daemon's launchd
// job (hostPlist) and a class "SimDevice" gives CoreSimulator's version
// (hostVersion, none by default), so the automatic choice finds the
// CoreDevice channel by default.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "hid/choice.h"
#include "hid/coredevice.h"
#include "platform/dispatch.h"
#include "unit/hid_fixture.h"
#include "virtualsim/dtuhid_daemon.h"
#include "virtualsim/hid_log.h"

namespace glimra::hid {

namespace dtuhid {
namespace objc = platform::objc;

inline std::uint64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::uint64_t(t.tv_sec) * 1000000000ull + std::uint64_t(t.tv_nsec);
}

// What the fake device's lookups answer: a port of the daemon with these
// settings, or (not vended) no port with CoreSimulator's error 405.
inline VirtualDTUHIDSettings settings;
inline bool vended = true;
inline std::string daemonDirectory;
// What happened on the tool's side, with its time.
inline std::vector<std::pair<std::uint64_t, std::string>> noted;
// A stop signal is raised in the pause of this number (from 1).
inline std::size_t stopInPause = 0, pauses = 0;
// A stop signal is raised as the wait of this length begins (0: none).
inline std::uint32_t stopInWait = 0;
// Waits waited whole on the clock, as asked.
inline bool realWaits = false;
// What a deadline of a second or more is cut to.
inline double longDeadline = 0.25;
// The host's evidence.
inline std::optional<std::string> hostVersion;
inline std::string dataPath;

inline void note(std::string what) { noted.emplace_back(nowNs(), std::move(what)); }

inline objc::Ref simError(long code, const char* description) {
  auto info = fakes::dictionary({{"NSLocalizedDescription", fakes::string(description).get()}});
  id cls = reinterpret_cast<id>(objc_getClass("NSError"));
  auto domain = fakes::string("com.apple.CoreSimulator.SimError");
  return objc::Ref::retain(objc::fromId(objc::call<id>(cls, sel_registerName("errorWithDomain:code:userInfo:"),
                                                       objc::toId(domain.get()), code, objc::toId(info.get()))));
}

inline unsigned int lookup(id, SEL, id name, id* error) {
  std::uint32_t port = 0;
  if (vended && objc::text(objc::fromId(name)) == DIGITIZER_SERVICE) {
    port = VirtualDTUHIDLookup(daemonDirectory.c_str(), &settings);
    if (!port && error) *error = objc::toId(objc::autorelease(simError(2, "its job is being respawned")));
  } else if (error) {
    *error = objc::toId(objc::autorelease(simError(405, "not vended")));
  }
  note(port ? "lookup: port" : "lookup: none");
  return port;
}

inline std::uint32_t noteWait(std::uint32_t microseconds) {
  note("wait " + std::to_string(microseconds));
  if (stopInWait != 0 && microseconds == stopInWait) {
    raise(SIGTERM);
    return microseconds;  // waited whole unless the stop ends it
  }
  if (realWaits) return microseconds;
  if (microseconds == DRAIN_MICROSECONDS) {
    for (int i = 0; i < 2000 && VirtualDTUHIDPending(daemonDirectory.c_str()) > 0; ++i) usleep(500);
  }
  return 0;
}
inline double noteDeadline(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "deadline %g", seconds);
  note(text);
  return seconds >= 1 ? longDeadline : seconds;
}

inline id deviceDataPath(id, SEL) { return objc::toId(objc::autorelease(objc::makeString(dataPath))); }
inline id bundleVersion(id, SEL, id key) {
  if (!hostVersion || objc::text(objc::fromId(key)) != "CFBundleVersion") return nullptr;
  return objc::toId(objc::autorelease(objc::makeString(*hostVersion)));
}
inline id virtualBundle(id, SEL) {
  static objc::Ref bundle = [] {
    fakes::defineClass("FakeCoreSimulatorBundle", {{"objectForInfoDictionaryKey:", fakes::imp(bundleVersion), "@@:@"}});
    return fakes::newObject("FakeCoreSimulatorBundle");
  }();
  return objc::toId(bundle.get());
}
inline void notePause(std::uint32_t microseconds) {
  note("pause " + std::to_string(microseconds));
  if (++pauses == stopInPause) raise(SIGTERM);
}

}  // namespace dtuhid

class CoreDeviceTest : public HIDTest {
 protected:
  void SetUp() override {
    HIDTest::SetUp();
    if (IsSkipped()) return;
    fakes::defineClass("FakeDTUHIDDevice", {{"virtualEntry", fakes::imp(fake::virtualEntry), "@@:"},
                                            {"stateDirectory", fakes::imp(fake::deviceStateDirectory), "@@:"},
                                            {"lookup:error:", fakes::imp(dtuhid::lookup), "I@:@^@"},
                                            {"dataPath", fakes::imp(dtuhid::deviceDataPath), "@@:"}});
    fakes::defineClass("SimDevice", {}, {{"virtualBundle", fakes::imp(dtuhid::virtualBundle), "@@:"}});
    coreDevice = fakes::newObject("FakeDTUHIDDevice");
    dtuhid::dataPath = dir + "/data";
    host(std::nullopt, true);
    daemon({});
    platform::clock::observeWaits(dtuhid::noteWait);
    platform::dispatch::observeDeadlines(dtuhid::noteDeadline);
    platform::clock::observeSleeps(dtuhid::notePause);
  }
  void TearDown() override {
    dtuhid::realWaits = false;
    dtuhid::stopInWait = 0;
    dtuhid::longDeadline = 0.25;
    platform::clock::observeWaits(nullptr);
    platform::dispatch::observeDeadlines(nullptr);
    HIDTest::TearDown();
  }

  // What the host shows: CoreSimulator's version (none: the class gives no
  // bundle value) and whether the device's data directory holds the
  // daemon's launchd job.
  void host(std::optional<std::string> version, bool plist) {
    dtuhid::hostVersion = std::move(version);
    std::filesystem::path job = std::filesystem::path(dtuhid::dataPath) / DTUHIDD_LAUNCH_DAEMON;
    if (plist) {
      std::filesystem::create_directories(job.parent_path());
      std::ofstream(job).put('\n');
    } else {
      std::filesystem::remove(job);
    }
  }

  // A fresh daemon for the next lookups: a folder of its own (a daemon keeps
  // the settings of its first lookup), its settings, and nothing noted yet.
  void daemon(const std::vector<std::pair<const char*, std::uint64_t>>& settings, bool vended = true) {
    static int count = 0;
    dtuhid::daemonDirectory = dir + "/dtuhid-" + std::to_string(++count);
    std::filesystem::create_directories(dtuhid::daemonDirectory);
    VirtualDTUHIDSettingsInit(&dtuhid::settings);
    // Services up at once: the tail is not waited here.
    dtuhid::settings.setupMs = 0;
    for (const auto& [name, value] : settings) {
      std::string key = name;
      if (key == "replyMs") dtuhid::settings.replyMs = value;
      else if (key == "setupMs") dtuhid::settings.setupMs = value;
      else if (key == "handleMs") dtuhid::settings.handleMs = value;
      else if (key == "silent") dtuhid::settings.silent = value != 0;
      else if (key == "interruptAfter") dtuhid::settings.interruptAfter = value;
      else if (key == "stallAfter") dtuhid::settings.stallAfter = value;
      else if (key == "lookupFailures") dtuhid::settings.lookupFailures = value;
      else if (key == "endpointFails") dtuhid::settings.endpointFails = value != 0;
      else if (key == "connectionFails") dtuhid::settings.connectionFails = value != 0;
      else if (key == "acknowledgeProbes") dtuhid::settings.acknowledgeProbes = value != 0;
      else if (key == "interruptProbes") dtuhid::settings.interruptProbes = value != 0;
      else if (key == "unansweredProbes") dtuhid::settings.unansweredProbes = value;
      else ADD_FAILURE() << "no setting " << key;
    }
    dtuhid::vended = vended;
    dtuhid::noted.clear();
    dtuhid::pauses = 0;
    dtuhid::stopInPause = 0;
  }

  std::vector<virtualsim::DtuhidEntry> daemonLog() const { return virtualsim::dtuhidLog(dtuhid::daemonDirectory); }

  // Everything in its order: the tool's side and the daemon's messages.
  std::vector<std::string> timeline() const {
    std::vector<std::pair<std::uint64_t, std::string>> all = dtuhid::noted;
    for (const auto& e : daemonLog()) all.emplace_back(e.nanoseconds, virtualsim::describe(e));
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto& [ns, what] : all) out.push_back(what);
    return out;
  }

  // The session for the fake device, which must open.
  std::unique_ptr<CoreDevice> session() {
    SessionOpened opened = CoreDevice::open(coreDevice.get());
    EXPECT_EQ(opened.reason.text(), "");
    return std::move(opened.session);
  }

  platform::objc::Ref coreDevice;
};

}  // namespace glimra::hid
