// Discovery against a fake CoreSimulator made at run time: each test picks
// what the context, the device set and the devices answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include <unistd.h>

#include "cli/discovery.h"
#include "platform/coresimulator.h"
#include "unit/objc_fakes.h"

namespace glimra::cli {
namespace {
namespace objc = platform::objc;

objc::Id gContext;
objc::Id gDeviceSet;
std::string gDeveloperDirSeen;

id sharedContext(id, SEL, id dir, id* error) {
  gDeveloperDirSeen = objc::text(objc::fromId(dir));
  EXPECT_EQ(error, nullptr);
  return objc::toId(gContext);
}
id defaultSet(id, SEL, id* error) {
  EXPECT_EQ(error, nullptr);
  return objc::toId(gDeviceSet);
}

class FakeCoreSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::defineClass("SimServiceContext", {}, {{"sharedServiceContextForDeveloperDir:error:", fakes::imp(sharedContext), "@@:@^@"}});
    fakes::defineClass("FakeServiceContext", {{"defaultDeviceSetWithError:", fakes::imp(defaultSet), "@@:^@"}});
    context = fakes::newObject("FakeServiceContext");
    gContext = context.get();
  }
  // A device set whose "devices" is the given value (dictionaries answer
  // key-value reads with their entries).
  void devices(objc::Id value) {
    deviceSet = value ? fakes::dictionary({{"devices", value}}) : fakes::newObject("NSDictionary");
    gDeviceSet = deviceSet.get();
  }
  objc::Ref device(objc::Id state) {
    return state ? fakes::dictionary({{"stateStr", state}, {"udid", fakes::string("X").get()}}) : fakes::newObject("NSDictionary");
  }
  objc::Ref context, deviceSet;
};

TEST_F(FakeCoreSimulator, FirstBootedDeviceWins) {
  auto booted = fakes::string("Booted");
  auto off = device(fakes::string("Shutdown").get()), first = device(booted.get()), second = device(booted.get());
  auto list = fakes::array({off.get(), first.get(), second.get()});
  devices(list.get());
  Discovery d = findBootedDevice("/Dev/Dir");
  EXPECT_EQ(d.device.get(), first.get());
  EXPECT_EQ(gDeveloperDirSeen, "/Dev/Dir");
  EXPECT_EQ(d.developerDir, "/Dev/Dir");
  EXPECT_TRUE(d.serviceContext);
  EXPECT_TRUE(d.deviceSet);
}

TEST_F(FakeCoreSimulator, DeveloperDirPassesWholeAndUnchanged) {
  auto booted = device(fakes::string("Booted").get());
  auto list = fakes::array({booted.get()});
  devices(list.get());
  std::string dir("/a/\xC3\xA9/\0tail/", 12);
  findBootedDevice(dir);
  EXPECT_EQ(gDeveloperDirSeen, dir);
}

using FakeCoreSimulatorDeath = FakeCoreSimulator;

TEST_F(FakeCoreSimulatorDeath, EachFailingStepIsNoBootedDevice) {
  auto booted = fakes::string("Booted");
  auto good = device(booted.get());
  auto goodList = fakes::array({good.get()});
  const auto expectNoDevice = [] {
    EXPECT_EXIT(findBootedDevice("/d"), ::testing::ExitedWithCode(3), "^glimra: no-booted-device\n$");
  };

  gContext = nullptr;
  expectNoDevice();
  gContext = context.get();

  gDeviceSet = nullptr;
  expectNoDevice();

  auto notAnObject = reinterpret_cast<objc::Id>(objc::lookUpClass("NSObject"));  // a class, not an instance
  gContext = notAnObject;
  expectNoDevice();
  gContext = context.get();

  devices(nullptr);  // no "devices" at all
  expectNoDevice();
  auto text = fakes::string("devices");
  devices(text.get());  // not a list
  expectNoDevice();
  auto empty = fakes::array({});
  devices(empty.get());
  expectNoDevice();

  for (const char* state : {"booted", "Booted ", " Booted", "BOOTED", ""}) {
    auto s = fakes::string(state);
    auto d = device(s.get());
    auto l = fakes::array({d.get()});
    devices(l.get());
    expectNoDevice();
  }
  auto one = fakes::number(1);
  auto numeric = device(one.get()), stateless = device(nullptr);
  auto odd = fakes::array({numeric.get(), stateless.get(), one.get()});
  devices(odd.get());
  expectNoDevice();

  devices(goodList.get());
  EXPECT_EQ(findBootedDevice("/d").device.get(), good.get());
}

TEST(NoCoreSimulatorDeath, MissingClassIsNoBootedDevice) {
  // Classes can't be unregistered: in a run of the whole binary in one
  // process another test has already made the fake.
  if (objc::lookUpClass("SimServiceContext")) GTEST_SKIP() << "SimServiceContext exists in this process";
  EXPECT_EXIT(findBootedDevice("/d"), ::testing::ExitedWithCode(3), "^glimra: no-booted-device\n$");
}

// Devices that answer "UDID" and "stateStr" by message, as CoreSimulator's
// do; what each answers is kept here by the device's address.
struct DeviceAnswers {
  objc::Ref udid, state;
};
std::map<objc::Id, DeviceAnswers> gAnswers;
id answerUDID(id self, SEL) { return objc::toId(gAnswers[objc::fromId(self)].udid.get()); }
id answerState(id self, SEL) { return objc::toId(gAnswers[objc::fromId(self)].state.get()); }
id raiseUDID(id self, SEL) {
  objc::call<void>(self, sel_registerName("valueForKey:"), objc::toId(fakes::string("noSuchKey").get()));
  return nullptr;
}

objc::Ref uuid(const char* text) {
  id cls = reinterpret_cast<id>(objc_getClass("NSUUID"));
  objc::Ref s = fakes::string(text);
  return objc::Ref::adopt(objc::fromId(
      objc::call<id>(objc::call<id>(cls, sel_registerName("alloc")), sel_registerName("initWithUUIDString:"), objc::toId(s.get()))));
}

class ChosenDevice : public FakeCoreSimulator {
 protected:
  void SetUp() override {
    FakeCoreSimulator::SetUp();
    fakes::defineClass("FakeSimDevice", {{"UDID", fakes::imp(answerUDID), "@@:"}, {"stateStr", fakes::imp(answerState), "@@:"}});
    fakes::defineClass("FakeRaisingDevice", {{"UDID", fakes::imp(raiseUDID), "@@:"}});
  }
  void TearDown() override { gAnswers.clear(); }
  objc::Ref simDevice(objc::Ref udid, const char* state) {
    objc::Ref d = fakes::newObject("FakeSimDevice");
    gAnswers[d.get()] = {std::move(udid), fakes::string(state)};
    return d;
  }
};

constexpr const char* FIRST = "5A1E0C3B-0000-4000-8000-0000000000A1";
constexpr const char* LATER = "5A1E0C3B-0000-4000-8000-0000000000B2";
constexpr const char* OFF = "5A1E0C3B-0000-4000-8000-0000000000C3";
constexpr const char* AS_TEXT = "5A1E0C3B-0000-4000-8000-0000000000D4";

TEST_F(ChosenDevice, UDIDIsTheUUIDStringOfTheUDIDObject) {
  objc::Ref lower = simDevice(uuid("5a1e0c3b-0000-4000-8000-0000000000ab"), "Booted");
  EXPECT_EQ(platform::coresimulator::deviceUDID(lower.get()), "5A1E0C3B-0000-4000-8000-0000000000AB");
  // A text is not what CoreSimulator answers: no UDID, never its characters.
  objc::Ref text = simDevice(fakes::string(AS_TEXT), "Booted");
  EXPECT_EQ(platform::coresimulator::deviceUDID(text.get()), std::nullopt);
  objc::Ref none = simDevice(objc::Ref(), "Booted");
  EXPECT_EQ(platform::coresimulator::deviceUDID(none.get()), std::nullopt);
  objc::Ref dictionary = fakes::dictionary({{"UDID", uuid(FIRST).get()}});  // answers only key-value reads
  EXPECT_EQ(platform::coresimulator::deviceUDID(dictionary.get()), std::nullopt);
  objc::Ref raising = fakes::newObject("FakeRaisingDevice");
  EXPECT_EQ(platform::coresimulator::deviceUDID(raising.get()), std::nullopt);
  EXPECT_EQ(platform::coresimulator::deviceUDID(nullptr), std::nullopt);
}

using ChosenDeviceDeath = ChosenDevice;

TEST_F(ChosenDeviceDeath, TheDeviceWithThatUDIDInAnyCase) {
  objc::Ref plain = device(fakes::string("Booted").get());  // no UDID at all
  objc::Ref text = simDevice(fakes::string(AS_TEXT), "Booted");
  objc::Ref first = simDevice(uuid(FIRST), "Booted"), later = simDevice(uuid(LATER), "Booted");
  objc::Ref off = simDevice(uuid(OFF), "Shutdown"), odd = simDevice(uuid("5A1E0C3B-0000-4000-8000-0000000000E5"), "booted");
  objc::Ref one = fakes::number(1);
  objc::Ref list = fakes::array({one.get(), plain.get(), text.get(), off.get(), first.get(), later.get(), odd.get()});
  devices(list.get());

  struct Case {
    std::string udid;
    objc::Id device;     // the device chosen, or nullptr
    const char* reason;  // otherwise
  };
  const std::vector<Case> cases = {
      {FIRST, first.get(), nullptr},
      {LATER, later.get(), nullptr},
      {"5a1e0c3b-0000-4000-8000-0000000000b2", later.get(), nullptr},
      {"5a1E0c3B-0000-4000-8000-0000000000b2", later.get(), nullptr},
      {OFF, nullptr, "device-not-booted"},
      {"5A1E0C3B-0000-4000-8000-0000000000E5", nullptr, "device-not-booted"},  // "booted" is no state of a running device
      {AS_TEXT, nullptr, "no-such-device"},
      {std::string(" ") + LATER, nullptr, "no-such-device"},
      {std::string(LATER) + "\n", nullptr, "no-such-device"},
      {"5A1E0C3B00004000800000000000B2", nullptr, "no-such-device"},
      {"5A1E0C3B-0000-4000-8000-0000000000FF", nullptr, "no-such-device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.udid);
    if (c.device) {
      Discovery d = findDevice("/Dev/Dir", c.udid);
      EXPECT_EQ(d.device.get(), c.device);
      EXPECT_EQ(d.developerDir, "/Dev/Dir");
      EXPECT_TRUE(d.serviceContext);
      EXPECT_TRUE(d.deviceSet);
    } else {
      EXPECT_EXIT(findDevice("/d", c.udid), ::testing::ExitedWithCode(3), std::string("^glimra: ") + c.reason + "\n$");
    }
  }

  auto empty = fakes::array({});
  devices(empty.get());
  EXPECT_EXIT(findDevice("/d", FIRST), ::testing::ExitedWithCode(3), "^glimra: no-such-device\n$");
  // Reaching the list fails as it does without a choice.
  gDeviceSet = nullptr;
  EXPECT_EXIT(findDevice("/d", FIRST), ::testing::ExitedWithCode(3), "^glimra: no-booted-device\n$");
}

TEST(SameUDID, AsciiLettersFoldAndNothingElse) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"ABCDEF-09", "abcdef-09", true},
      {"AbCdEf", "aBcDeF", true},
      {"", "", true},
      {"AB", "AB ", false},
      {"A-B", "A_B", false},
      {"@", "`", false},  // one apart from 'A' and 'a', not letters
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: no fold beyond ASCII
      {std::string("A\0B", 3), std::string("A\0C", 3), false},
  };
  for (const auto& [a, b, same] : cases) {
    EXPECT_EQ(sameUDID(a, b), same) << a << " / " << b;
    EXPECT_EQ(sameUDID(b, a), same) << b << " / " << a;
  }
}

// runXcodeSelect against small scripts standing in for xcode-select.
class XcodeSelect : public ::testing::Test {
 protected:
  std::string script(const std::string& body) {
    // Tests run as parallel processes that share the temporary folder.
    std::string path = ::testing::TempDir() + "/xcode-select-" + std::to_string(getpid()) + "-" +
                       std::to_string(counter++);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  int counter = 0;
};

TEST_F(XcodeSelect, OutputIsDecodedAndTrimmed) {
  EXPECT_EQ(runXcodeSelect(script("echo /Applications/Xcode.app/Contents/Developer")),
            "/Applications/Xcode.app/Contents/Developer");
  EXPECT_EQ(runXcodeSelect(script("printf ' \\t/with inner  space\\r\\n'")), "/with inner  space");
  EXPECT_EQ(runXcodeSelect(script("printf '/bad\\377byte\\n'")), "/bad\xEF\xBF\xBD" "byte");
  EXPECT_EQ(runXcodeSelect(script("[ \"$1\" = -p ] && [ $# -eq 1 ] && echo /argument-ok")), "/argument-ok");
}

TEST_F(XcodeSelect, LargeOutputDoesNotDeadlock) {
  auto dir = runXcodeSelect(script("head -c 300000 /dev/zero | tr '\\0' 'a'"));
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->size(), 300000u);
}

TEST_F(XcodeSelect, NothingWhenItFailsOrPrintsOnlySpace) {
  EXPECT_EQ(runXcodeSelect(script("echo /ignored; exit 1")), std::nullopt);
  EXPECT_EQ(runXcodeSelect(script("printf ' \\n\\t'")), std::nullopt);
  EXPECT_EQ(runXcodeSelect(script("true")), std::nullopt);
  EXPECT_EQ(runXcodeSelect(script("kill -9 $$")), std::nullopt);
  EXPECT_EQ(runXcodeSelect("/nonexistent/xcode-select"), std::nullopt);
}

}  // namespace
}  // namespace glimra::cli
