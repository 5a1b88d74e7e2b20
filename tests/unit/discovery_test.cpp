// Discovery against a fake CoreSimulator made at run time: each case of a
// table picks what the context, the device set and the devices answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "cli/discovery.h"
#include "cli/discovery_internal.h"
#include "platform/coresimulator.h"
#include "unit/objc_fakes.h"

namespace glimra::cli {
namespace {
namespace objc = platform::objc;

// What the fake CoreSimulator of one case answers, and what it was asked.
struct Simulator {
  objc::Id context = nullptr;    // the class's answer for the directory
  objc::Id deviceSet = nullptr;  // the context's answer
  // The case's own device set and devices, which a class object in the
  // place of a context, a set or a device answers too: only the test of
  // its kind turns it away.
  objc::Id ownSet = nullptr, ownDevices = nullptr;
  std::string developerDirSeen;
  bool errorSlotsNull = true;    // every error out-parameter was null
};
// The current case's: a class method has no instance to keep it in.
Simulator* gSimulator = nullptr;

id sharedContext(id, SEL, id dir, id* error) {
  gSimulator->developerDirSeen = objc::text(objc::fromId(dir));
  gSimulator->errorSlotsNull = gSimulator->errorSlotsNull && !error;
  return objc::toId(gSimulator->context);
}
id defaultSet(id, SEL, id* error) {
  gSimulator->errorSlotsNull = gSimulator->errorSlotsNull && !error;
  return objc::toId(gSimulator->deviceSet);
}

// Devices that answer "UDID" and "stateStr" by message, as CoreSimulator's
// do, each from its own answers.
struct DeviceAnswers {
  objc::Ref udid, state;
};
DeviceAnswers& answersOf(id self) {
  return *static_cast<DeviceAnswers*>(objc::pointerIvar(objc::fromId(self), "answers"));
}
id answerUDID(id self, SEL) { return objc::toId(answersOf(self).udid.get()); }
id answerState(id self, SEL) { return objc::toId(answersOf(self).state.get()); }
id raiseUDID(id self, SEL) {
  objc::call<void>(self, sel_registerName("valueForKey:"), objc::toId(fakes::string("noSuchKey").get()));
  return nullptr;
}

objc::Class simDeviceClass() {
  static objc::Class cls = [] {
    objc::Class c = objc::allocateClass(objc::lookUpClass("NSObject"), "FakeSimDevice");
    objc::addPointerIvar(c, "answers");
    objc::addMethod(c, objc::selector("UDID"), fakes::imp(answerUDID), "@@:");
    objc::addMethod(c, objc::selector("stateStr"), fakes::imp(answerState), "@@:");
    objc::registerClass(c);
    return c;
  }();
  return cls;
}

objc::Ref uuid(const char* text) {
  id cls = reinterpret_cast<id>(objc_getClass("NSUUID"));
  objc::Ref s = fakes::string(text);
  return objc::Ref::adopt(objc::fromId(
      objc::call<id>(objc::call<id>(cls, sel_registerName("alloc")), sel_registerName("initWithUUIDString:"), objc::toId(s.get()))));
}

id standInSet(id, SEL, id*) { return objc::toId(gSimulator->ownSet); }
id standInValue(id, SEL, id key) {
  static const objc::Ref* booted = new objc::Ref(fakes::string("Booted"));
  std::string name = objc::text(objc::fromId(key));
  if (name == "devices") return objc::toId(gSimulator->ownDevices);
  return name == "stateStr" ? objc::toId(booted->get()) : nullptr;
}

// A class object: an object, but no NSObject instance. Its class methods
// answer as a context, a set and a booted device would.
objc::Id aClass() {
  return reinterpret_cast<objc::Id>(
      fakes::defineClass("FakeStandIn", {},
                         {{"defaultDeviceSetWithError:", fakes::imp(standInSet), "@@:^@"},
                          {"valueForKey:", fakes::imp(standInValue), "@@:@"}}));
}

// What the class or the context answers: the fake's object, nil, or a
// class object.
enum class Answer { Object, None, ClassObject };

// Each case sets what the context and its device set answer, and what the
// set's "devices" holds; the fakes keep nothing from one case to the next.
class Discover : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::defineClass("SimServiceContext", {}, {{"sharedServiceContextForDeveloperDir:error:", fakes::imp(sharedContext), "@@:@^@"}});
    fakes::defineClass("FakeServiceContext", {{"defaultDeviceSetWithError:", fakes::imp(defaultSet), "@@:^@"}});
    context = fakes::newObject("FakeServiceContext");
    gSimulator = &simulator;
  }
  void TearDown() override { gSimulator = nullptr; }

  // devices: the set's "devices", or nothing for a set without the key.
  void answer(std::optional<objc::Id> devices, Answer contextAnswer = Answer::Object, Answer setAnswer = Answer::Object) {
    deviceSet = devices ? fakes::dictionary({{"devices", *devices}}) : fakes::newObject("NSDictionary");
    simulator = Simulator{pick(contextAnswer, context.get()), pick(setAnswer, deviceSet.get()), deviceSet.get(),
                          devices.value_or(nullptr), {}, true};
  }
  static objc::Id pick(Answer a, objc::Id object) {
    switch (a) {
      case Answer::Object: return object;
      case Answer::None: return nullptr;
      case Answer::ClassObject: return aClass();
    }
    return nullptr;
  }

  // A device that answers key-value reads only (a dictionary).
  static objc::Ref device(objc::Id state) {
    return fakes::dictionary({{"stateStr", state}, {"udid", fakes::string("X").get()}});
  }
  static objc::Ref device(const char* state) { return device(fakes::string(state).get()); }
  objc::Ref simDevice(objc::Ref udid, const char* state) {
    answers.push_back(std::make_unique<DeviceAnswers>(DeviceAnswers{std::move(udid), fakes::string(state)}));
    objc::Ref d = objc::Ref::adopt(
        objc::fromId(objc::call<id>(objc::toId(objc::alloc(simDeviceClass())), sel_registerName("init"))));
    objc::setPointerIvar(d.get(), "answers", answers.back().get());
    return d;
  }

  // One way of choosing against the case's answers: the device it finds,
  // with the directory, context and set it keeps; or its end with reason.
  template <class Choose>
  void expectOutcome(Choose choose, objc::Id expected, const char* reason) {
    if (!expected) {
      EXPECT_EXIT(choose(), ::testing::ExitedWithCode(3), std::string("^glimra: ") + reason + "\n$");
      return;
    }
    Discovery d = choose();
    EXPECT_EQ(d.device.get(), expected);
    EXPECT_EQ(d.developerDir, "/Dev/Dir");
    EXPECT_EQ(simulator.developerDirSeen, "/Dev/Dir");
    EXPECT_TRUE(simulator.errorSlotsNull);
    EXPECT_EQ(d.serviceContext.get(), context.get());
    EXPECT_EQ(d.deviceSet.get(), deviceSet.get());
  }

  Simulator simulator;
  objc::Ref context, deviceSet;
  std::vector<std::unique_ptr<DeviceAnswers>> answers;
};

using DiscoverDeath = Discover;

TEST_F(DiscoverDeath, FirstBootedDeviceOrNoBootedDevice) {
  objc::Ref off = device("Shutdown"), first = device("Booted"), second = device("Booted");
  objc::Ref one = fakes::number(1), numeric = device(one.get()), stateless = fakes::newObject("NSDictionary");
  objc::Ref several = fakes::array({off.get(), first.get(), second.get()});
  objc::Ref odd = fakes::array({numeric.get(), stateless.get(), one.get(), aClass()});
  objc::Ref oddThenBooted = fakes::array({numeric.get(), stateless.get(), one.get(), aClass(), second.get()});
  objc::Ref good = fakes::array({first.get()}), empty = fakes::array({}), text = fakes::string("devices");

  struct Case {
    const char* name;
    std::optional<objc::Id> devices;
    objc::Id chosen;  // or nullptr: "no-booted-device"
    Answer context = Answer::Object;
    Answer set = Answer::Object;
  };
  std::vector<Case> cases = {
      {"the first booted of several", several.get(), first.get()},
      {"the booted one after entries that are no booted devices", oddThenBooted.get(), second.get()},
      {"no service context", good.get(), nullptr, Answer::None},
      {"a service context that is no instance", good.get(), nullptr, Answer::ClassObject},
      {"no device set", good.get(), nullptr, Answer::Object, Answer::None},
      {"a device set that is no instance", good.get(), nullptr, Answer::Object, Answer::ClassObject},
      {"no devices", std::nullopt, nullptr},
      {"devices that are no list", text.get(), nullptr},
      {"an empty list", empty.get(), nullptr},
      {"a number state, no state, entries that are no devices", odd.get(), nullptr},
  };
  // Only "Booted" exactly is the state of a running device.
  std::vector<objc::Ref> keep;
  for (const char* state : {"booted", "Booted ", " Booted", "BOOTED", ""}) {
    keep.push_back(fakes::array({device(state).get()}));
    cases.push_back({state, keep.back().get(), nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.devices, c.context, c.set);
    expectOutcome([] { return findBootedDevice("/Dev/Dir"); }, c.chosen, "no-booted-device");
  }
}

TEST_F(Discover, DeveloperDirPassesWholeAndUnchanged) {
  objc::Ref booted = device("Booted");
  objc::Ref list = fakes::array({booted.get()});
  for (const std::string& dir : {std::string("/Dev/Dir"), std::string(), std::string("/a/\xC3\xA9/\0tail/", 12)}) {
    SCOPED_TRACE(dir);
    answer(list.get());
    Discovery d = findBootedDevice(dir);
    EXPECT_EQ(simulator.developerDirSeen, dir);
    EXPECT_EQ(d.developerDir, dir);
  }
}

// Classes can't be unregistered, and the fixture above registers the fake
// context class: each of these runs in a fresh process of its own.
TEST(NoServiceContextClassDeath, IsNoBootedDevice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(findBootedDevice("/d"), ::testing::ExitedWithCode(3), "^glimra: no-booted-device\n$");
  EXPECT_EXIT(
      {
        objc::registerClass(objc::allocateClass(nullptr, "SimServiceContext"));  // a root class of its own
        findBootedDevice("/d");
      },
      ::testing::ExitedWithCode(3), "^glimra: no-booted-device\n$");
}

constexpr const char* FIRST = "5A1E0C3B-0000-4000-8000-0000000000A1";
constexpr const char* LATER = "5A1E0C3B-0000-4000-8000-0000000000B2";
constexpr const char* OFF = "5A1E0C3B-0000-4000-8000-0000000000C3";
constexpr const char* AS_TEXT = "5A1E0C3B-0000-4000-8000-0000000000D4";

TEST_F(Discover, UDIDIsTheUUIDStringOfTheUDIDObject) {
  fakes::defineClass("FakeRaisingDevice", {{"UDID", fakes::imp(raiseUDID), "@@:"}});
  struct Case {
    const char* name;
    objc::Ref device;
    std::optional<std::string> udid;
  };
  const std::vector<Case> cases = {
      {"a UUID in lower case", simDevice(uuid("5a1e0c3b-0000-4000-8000-0000000000ab"), "Booted"),
       "5A1E0C3B-0000-4000-8000-0000000000AB"},
      // A text is not what CoreSimulator answers: no UDID, never its characters.
      {"a text", simDevice(fakes::string(AS_TEXT), "Booted"), std::nullopt},
      {"nil", simDevice(objc::Ref(), "Booted"), std::nullopt},
      {"by key only", fakes::dictionary({{"UDID", uuid(FIRST).get()}}), std::nullopt},
      {"a getter that raises", fakes::newObject("FakeRaisingDevice"), std::nullopt},
      {"no device", objc::Ref(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::coresimulator::deviceUDID(c.device.get()), c.udid);
  }
}

TEST_F(DiscoverDeath, TheDeviceWithThatUDIDInAnyCase) {
  objc::Ref plain = device("Booted");  // no UDID at all
  objc::Ref text = simDevice(fakes::string(AS_TEXT), "Booted");
  objc::Ref first = simDevice(uuid(FIRST), "Booted"), later = simDevice(uuid(LATER), "Booted");
  objc::Ref off = simDevice(uuid(OFF), "Shutdown"), odd = simDevice(uuid("5A1E0C3B-0000-4000-8000-0000000000E5"), "booted");
  objc::Ref one = fakes::number(1);
  objc::Ref list = fakes::array({one.get(), plain.get(), text.get(), off.get(), first.get(), later.get(), odd.get()});
  objc::Ref empty = fakes::array({});

  struct Case {
    std::string udid;
    objc::Id chosen;     // the device chosen, or nullptr
    const char* reason;  // otherwise
    objc::Id devices;
    Answer set = Answer::Object;
  };
  const std::vector<Case> cases = {
      {FIRST, first.get(), nullptr, list.get()},
      {LATER, later.get(), nullptr, list.get()},
      {"5a1e0c3b-0000-4000-8000-0000000000b2", later.get(), nullptr, list.get()},
      {"5a1E0c3B-0000-4000-8000-0000000000b2", later.get(), nullptr, list.get()},
      {OFF, nullptr, "device-not-booted", list.get()},
      // "booted" is no state of a running device.
      {"5A1E0C3B-0000-4000-8000-0000000000E5", nullptr, "device-not-booted", list.get()},
      {AS_TEXT, nullptr, "no-such-device", list.get()},
      {std::string(" ") + LATER, nullptr, "no-such-device", list.get()},
      {std::string(LATER) + "\n", nullptr, "no-such-device", list.get()},
      {"5A1E0C3B00004000800000000000B2", nullptr, "no-such-device", list.get()},
      {"5A1E0C3B-0000-4000-8000-0000000000FF", nullptr, "no-such-device", list.get()},
      {FIRST, nullptr, "no-such-device", empty.get()},
      // Reaching the list fails as it does without a choice.
      {FIRST, nullptr, "no-booted-device", list.get(), Answer::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.udid);
    answer(c.devices, Answer::Object, c.set);
    expectOutcome([&] { return findDevice("/Dev/Dir", c.udid); }, c.chosen, c.reason);
  }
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
