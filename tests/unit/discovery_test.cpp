// Discovery against a fake CoreSimulator made at run time: each test picks
// what the context, the device set and the devices answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "cli/discovery.h"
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
