// The token delegate as the translator uses it: through its methods, with a
// fake device whose send call and completion are scripted per instance
// (unit/ax_fixture.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accessibility/bridge.h"
#include "platform/blocks.h"
#include "unit/ax_fixture.h"
#include "unit/short_deadlines.h"

namespace glimra::accessibility {
namespace {
namespace objc = platform::objc;
using Clock = fakes::Clock;

constexpr const char* SEND = fakes::REQUEST_SELECTOR;
constexpr const char* CALLBACK = "accessibilityTranslationDelegateBridgeCallbackWithToken:";
constexpr const char* CONVERT = "accessibilityTranslationConvertPlatformFrameToSystem:withToken:";
constexpr const char* ROOT_PARENT = "accessibilityTranslationRootParentWithToken:";

using Handler = id (^)(id);

using Script = fakes::DeviceScript;

BridgeDelegate makeDelegate(objc::Id device) {
  objc::Sel sel = objc::selector(SEND);
  return BridgeDelegate(device, objc::implementation(device, sel), sel);
}

// The handler as the translator gets it: a new heap block, kept with a copy.
Handler callback(objc::Id delegate, const char* token = "T") {
  objc::Ref t = objc::makeString(token);
  id h = objc::call<id>(objc::toId(delegate), sel_registerName(CALLBACK), objc::toId(t.get()));
  return platform::blocks::copy(reinterpret_cast<Handler>(h));
}

struct Request {
  objc::Ref object = fakes::newObject("NSObject");
  id get() const { return objc::toId(object.get()); }
};

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class Bridge : public ::testing::Test {
 protected:
  objc::AutoreleasePool pool;
  Script script;
  objc::Ref device = fakes::scriptedDevice(script);
  BridgeDelegate delegate = makeDelegate(device.get());
};

TEST_F(Bridge, NilRequestGivesNilAndReachesNoDevice) {
  Handler h = callback(delegate.object());
  EXPECT_EQ(h(nil), nil);
  EXPECT_EQ(script.sends, 0);
  platform::blocks::release(h);
}

TEST_F(Bridge, ResponseArrivesFromTheDeviceUnchanged) {
  script.response = fakes::string("the response");
  script.completeAfter = 0.2;
  Handler h = callback(delegate.object());
  Request request;
  auto start = Clock::now();
  id response = h(request.get());
  EXPECT_GE(secondsSince(start), 0.2);
  EXPECT_EQ(objc::fromId(response), script.response.get());
  EXPECT_EQ(script.sends, 1);
  EXPECT_EQ(script.lastRequest, request.object.get());
  EXPECT_EQ(*script.completionQueue, "dev.glimra.axcb");
  platform::blocks::release(h);
}

TEST_F(Bridge, NilCompletionGivesNil) {
  script.completeAfter = 0.05;
  Handler h = callback(delegate.object());
  Request request;
  EXPECT_EQ(h(request.get()), nil);
  EXPECT_TRUE(script.called->load());
  EXPECT_EQ(script.sends, 1);
  platform::blocks::release(h);
}

TEST_F(Bridge, RaisingSendCallGivesNilWithoutWaiting) {
  script.raise = true;
  Handler h = callback(delegate.object());
  Request request;
  auto start = Clock::now();
  EXPECT_EQ(h(request.get()), nil);
  EXPECT_LT(secondsSince(start), REQUEST_TIMEOUT_SECONDS - 1);
  EXPECT_EQ(script.sends, 1);
  platform::blocks::release(h);
}

TEST_F(Bridge, EveryCallbackGivesItsOwnWorkingHandler) {
  script.response = fakes::string("ok");
  script.completeAfter = 0;
  Handler first = callback(delegate.object(), "A");
  Handler second = callback(delegate.object(), "A");
  EXPECT_NE(reinterpret_cast<const void*>(first), reinterpret_cast<const void*>(second));
  Request request;
  EXPECT_EQ(objc::fromId(second(request.get())), script.response.get());
  EXPECT_EQ(objc::fromId(first(request.get())), script.response.get());
  EXPECT_EQ(objc::fromId(second(request.get())), script.response.get());
  EXPECT_EQ(script.sends, 3);
  platform::blocks::release(first);
  platform::blocks::release(second);
}

TEST(BridgeOwnership, HandlerKeepsTheDeviceAfterTheDelegateIsGone) {
  objc::AutoreleasePool pool;
  Script script;
  script.response = fakes::string("still here");
  Handler h;
  int before = fakes::deviceDeallocs;
  {
    objc::Ref device = fakes::scriptedDevice(script);
    objc::AutoreleasePool inner;
    BridgeDelegate delegate = makeDelegate(device.get());
    h = callback(delegate.object());
  }
  // Neither the test nor the delegate holds the device now: only the handler.
  EXPECT_EQ(fakes::deviceDeallocs, before);
  Request request;
  EXPECT_EQ(objc::fromId(h(request.get())), script.response.get());
  platform::blocks::release(h);
  EXPECT_EQ(fakes::deviceDeallocs, before + 1);
}

TEST(BridgeOwnership, DelegateReleasesTheDeviceWhenItGoes) {
  objc::AutoreleasePool pool;
  Script script;
  int before = fakes::deviceDeallocs;
  {
    objc::Ref device = fakes::scriptedDevice(script);
    BridgeDelegate delegate = makeDelegate(device.get());
    BridgeDelegate copy = delegate;  // a second reference to the same object
    EXPECT_EQ(copy.object(), delegate.object());
  }
  EXPECT_EQ(fakes::deviceDeallocs, before + 1);
}

TEST_F(Bridge, ConvertGivesBackTheSameRectangle) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const std::vector<objc::RectABI> rects = {
      {{0, 0}, {390, 844}}, {{-10.5, -0.25}, {20, 44.333333333333336}}, {{0, -0.0}, {0, 0}},
      {{inf, -inf}, {inf, 1}}, {{nan, 1}, {-nan, nan}}, {{5e-324, 1.7976931348623157e308}, {-1e-300, 3}},
  };
  objc::Ref token = fakes::string("T");
  for (const objc::RectABI& r : rects) {
    auto out = objc::call<objc::RectABI>(objc::toId(delegate.object()), sel_registerName(CONVERT), r, objc::toId(token.get()));
    EXPECT_EQ(std::memcmp(&out, &r, sizeof r), 0)
        << r.origin.x << " " << r.origin.y << " " << r.size.width << " " << r.size.height;
  }
}

TEST_F(Bridge, RootParentIsNilForEveryToken) {
  for (const char* token : {"", "T", "5A1E0C3B-0000-4000-8000-00000000DE70"}) {
    objc::Ref t = fakes::string(token);
    EXPECT_EQ(objc::call<id>(objc::toId(delegate.object()), sel_registerName(ROOT_PARENT), objc::toId(t.get())), nil);
  }
  EXPECT_EQ(objc::call<id>(objc::toId(delegate.object()), sel_registerName(ROOT_PARENT), static_cast<id>(nil)), nil);
  EXPECT_EQ(script.sends, 0);
}

// The runtime must be able to describe the methods (the translator may
// forward or inspect them): the encodings parse to the right frames.
TEST_F(Bridge, IsAnNSObjectWhoseMethodsHaveWellFormedEncodings) {
  objc::Id object = delegate.object();
  EXPECT_TRUE(objc::isNSObjectInstance(object));
  struct Expect {
    const char* sel;
    unsigned long returnLength;
    unsigned long arguments;
  };
  for (const Expect& e : std::vector<Expect>{{CONVERT, 32, 4}, {ROOT_PARENT, 8, 3}, {CALLBACK, 8, 3}}) {
    SCOPED_TRACE(e.sel);
    EXPECT_TRUE(objc::respondsTo(object, objc::selector(e.sel)));
    id signature = objc::call<id>(objc::toId(object), sel_registerName("methodSignatureForSelector:"), sel_registerName(e.sel));
    ASSERT_NE(signature, nil);
    EXPECT_EQ(objc::call<unsigned long>(signature, sel_registerName("methodReturnLength")), e.returnLength);
    EXPECT_EQ(objc::call<unsigned long>(signature, sel_registerName("numberOfArguments")), e.arguments);
  }
}

// One wait per way of running out of time, side by side so that the whole
// case costs one deadline, shortened here to DEADLINE: a device that never
// completes, one that completes after the deadline, one whose send call is
// slow but whose completion comes within the deadline of the call's return,
// and one that lets go of its completion without calling it.
TEST(BridgeDeadline, RunsFromTheSendCallsReturn) {
  constexpr double DEADLINE = 0.3;
  fakes::ShortDeadlines deadlines(DEADLINE);
  struct Case {
    const char* name;
    double sendSeconds;
    std::optional<double> completeAfter;
    bool answered;
    bool keepUncalled = true;
  };
  const std::vector<Case> cases = {
      {"never completes", 0, std::nullopt, false},
      {"completes after 0.4 s", 0, 0.4, false},
      // 0.35 s in all, but only 0.15 s of it after the call returned.
      {"send call 0.2 s, completion 0.15 s after it", 0.2, 0.15, true},
      // Its group is still left in the end, or it would stay alive for ever.
      {"drops its completion uncalled", 0, std::nullopt, false, false},
  };
  struct Outcome {
    double seconds = 0, afterSend = 0;
    bool answered = false;
  };
  std::vector<std::unique_ptr<Script>> scripts;
  std::vector<Outcome> outcomes(cases.size());
  std::vector<std::thread> threads;
  objc::Ref response = fakes::string("late but in time");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    scripts.push_back(std::make_unique<Script>());
    scripts[i]->sendSeconds = cases[i].sendSeconds;
    scripts[i]->completeAfter = cases[i].completeAfter;
    scripts[i]->response = response;
    scripts[i]->keepUncalled = cases[i].keepUncalled;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      objc::AutoreleasePool pool;
      objc::Ref device = fakes::scriptedDevice(*scripts[i]);
      BridgeDelegate delegate = makeDelegate(device.get());
      Handler h = callback(delegate.object());
      Request request;
      auto start = Clock::now();
      id r = h(request.get());
      outcomes[i].seconds = secondsSince(start);
      outcomes[i].afterSend = std::chrono::duration<double>(Clock::now() - scripts[i]->sendReturned).count();
      outcomes[i].answered = r != nil && objc::fromId(r) == response.get();
      platform::blocks::release(h);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(outcomes[i].answered, cases[i].answered);
    EXPECT_EQ(scripts[i]->sends, 1);
    if (cases[i].answered) {
      EXPECT_GE(outcomes[i].seconds, 0.35);
    } else {
      EXPECT_GE(outcomes[i].afterSend, DEADLINE);
    }
  }
  EXPECT_EQ(deadlines.asked(), std::vector<double>(cases.size(), REQUEST_TIMEOUT_SECONDS));
  // The late completion still runs, into a slot nobody reads any more.
  auto& late = *scripts[1];
  for (int i = 0; i < 300 && !late.completed->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(late.completed->load());
}

}  // namespace
}  // namespace glimra::accessibility
