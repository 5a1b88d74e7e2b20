#pragma once
// An HID object on the virtual SimulatorKit, opened for a fake device made
// at run time. The kit logs every message to the device's hid.log; the
// pauses are watched instead of slept, so a test sees messages and pauses
// in their exact order without waiting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hid/hid.h"
#include "platform/clock.h"
#include "unit/objc_fakes.h"
#include "virtualsim/hid_log.h"

namespace glimra::hid {

// One line of hid.log: when the send call was entered, and the bytes.
struct Logged : virtualsim::LoggedMessage {
  template <class T>
  T at(std::size_t offset) const {
    EXPECT_LE(offset + sizeof(T), bytes.size());
    return LoggedMessage::at<T>(offset);
  }
};

inline std::vector<Logged> parseHidLog(const std::string& text) {
  std::vector<Logged> out;
  for (auto& m : virtualsim::parseLog(text)) out.push_back(Logged{std::move(m)});
  return out;
}

namespace fake {
namespace objc = platform::objc;
inline objc::Ref entry, stateDirectory;
inline std::string logPath;
// Each pause, with the number of messages logged before it.
inline std::vector<std::pair<std::size_t, std::uint32_t>> pauses;

inline id virtualEntry(id, SEL) { return objc::toId(entry.get()); }
inline id deviceStateDirectory(id, SEL) { return objc::toId(stateDirectory.get()); }

inline std::size_t loggedCount() {
  std::ifstream in(logPath);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}
inline void recordPause(std::uint32_t microseconds) { pauses.emplace_back(loggedCount(), microseconds); }
}  // namespace fake

class HIDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(GLIMRA_VIRTUAL_SIMULATORKIT)) GTEST_SKIP() << "no virtual SimulatorKit";
    std::string tmpl = (std::filesystem::temp_directory_path() / "glimra-hid-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // Two levels below a folder of its own, as in an Xcode: nothing beside
    // it is another test's.
    root = tmpl;
    dir = root + "/Xcode.app/Contents/Developer";
    auto framework = std::filesystem::path(dir) / "Library/PrivateFrameworks/SimulatorKit.framework";
    std::filesystem::create_directories(framework);
    std::filesystem::create_symlink(GLIMRA_VIRTUAL_SIMULATORKIT, framework / "SimulatorKit");
    std::filesystem::create_directories(dir + "/state");
    fake::stateDirectory = platform::objc::makeString(dir + "/state");
    fake::logPath = dir + "/state/hid.log";
    fake::pauses.clear();
    faults({});
    fakes::defineClass("FakeHIDDevice", {{"virtualEntry", fakes::imp(fake::virtualEntry), "@@:"},
                                         {"stateDirectory", fakes::imp(fake::deviceStateDirectory), "@@:"}});
    device = fakes::newObject("FakeHIDDevice");
    platform::clock::observeSleeps(fake::recordPause);
  }
  void TearDown() override {
    platform::clock::observeSleeps(nullptr);
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  // The fault settings of the device's "hid" object.
  void faults(std::initializer_list<std::pair<const char*, platform::objc::Id>> settings) {
    auto hid = fakes::dictionary(settings);
    fake::entry = fakes::dictionary({{"udid", fakes::string("U").get()}, {"hid", hid.get()}});
  }

  // Forgets what was logged and paused, for the next case of a table.
  void forget() {
    std::filesystem::remove(fake::logPath);
    fake::pauses.clear();
  }

  std::unique_ptr<HID> open() {
    Opened<HID> opened = HID::open(device.get(), dir);
    EXPECT_EQ(opened.reason.text(), "");
    return std::move(opened.value);
  }
  // The HID object as the input commands see it.
  std::unique_ptr<LegacyTransport> transport() { return std::make_unique<LegacyTransport>(open()); }

  std::vector<Logged> logged() const { return parseHidLog(virtualsim::readLogText(fake::logPath)); }

  // Messages and pauses in their order: "touch down 0.25 0.25", "pause 60000", ...
  std::vector<std::string> events() const {
    std::vector<Logged> messages = logged();
    std::vector<std::string> out;
    auto pause = fake::pauses.begin();
    for (std::size_t i = 0; i <= messages.size(); ++i) {
      for (; pause != fake::pauses.end() && pause->first == i; ++pause) out.push_back("pause " + std::to_string(pause->second));
      if (i < messages.size()) out.push_back(virtualsim::describe(messages[i]));
    }
    return out;
  }

  std::string root, dir;
  platform::objc::Ref device;
};

}  // namespace glimra::hid
