// Objects that a send autoreleases on the calling thread are freed with the
// delivery, not when the process ends: a long text or a repeated tap would
// otherwise grow without bound.
#include <dispatch/dispatch.h>
#include <dlfcn.h>

#include "input/input.h"
#include "platform/objc_runtime.h"
#include "unit/hid_fixture.h"

namespace glimra::hid {
namespace {
namespace objc = platform::objc;

int freedCount = 0;
objc::Imp originalSend = nullptr;
std::vector<int> freedAtPauses;

void countedDealloc(id self, SEL cmd) {
  ++freedCount;
  IMP superDealloc = class_getMethodImplementation(reinterpret_cast<::Class>(objc::lookUpClass("NSObject")), cmd);
  reinterpret_cast<void (*)(id, SEL)>(superDealloc)(self, cmd);
}

// The client's send, with one object autoreleased on the caller's thread
// first, as a framework's send may do.
using Completion = void (^)(id error);
void autoreleasingSend(id self, SEL cmd, void* message, BOOL freeWhenDone, dispatch_queue_t queue, Completion completion) {
  objc::Ref made = fakes::newObject("GlimraCountedObject");
  objc::autorelease(made);
  reinterpret_cast<void (*)(id, SEL, void*, BOOL, dispatch_queue_t, Completion)>(originalSend)(self, cmd, message, freeWhenDone,
                                                                                    queue, completion);
}

void recordFreed(std::uint32_t) { freedAtPauses.push_back(freedCount); }

class DeliveryPoolTest : public HIDTest {
 protected:
  void SetUp() override {
    HIDTest::SetUp();
    if (IsSkipped()) return;
    fakes::defineClass("GlimraCountedObject", {{"dealloc", fakes::imp(countedDealloc), "v@:"}});
    // Loaded here so that the client class exists before the HID object
    // looks up its send.
    ASSERT_NE(dlopen(GLIMRA_VIRTUAL_SIMULATORKIT, RTLD_NOW), nullptr);
    objc::Class client = objc::lookUpClass(HID_CLIENT_CLASS);
    ASSERT_NE(client, nullptr);
    SEL send = sel_registerName("sendWithMessage:freeWhenDone:completionQueue:completion:");
    Method method = class_getInstanceMethod(reinterpret_cast<::Class>(client), send);
    ASSERT_NE(method, nullptr);
    originalSend = reinterpret_cast<objc::Imp>(method_setImplementation(method, reinterpret_cast<IMP>(autoreleasingSend)));
    freedCount = 0;
    freedAtPauses.clear();
  }
  void TearDown() override {
    if (originalSend) {
      SEL send = sel_registerName("sendWithMessage:freeWhenDone:completionQueue:completion:");
      method_setImplementation(class_getInstanceMethod(reinterpret_cast<::Class>(objc::lookUpClass(HID_CLIENT_CLASS)), send),
                               reinterpret_cast<IMP>(originalSend));
      originalSend = nullptr;
    }
    HIDTest::TearDown();
  }
};

TEST_F(DeliveryPoolTest, WhatASendAutoreleasesIsFreedBeforeDeliverReturns) {
  auto hid = open();
  EXPECT_FALSE(hid->deliver(hid->touchMessage(0.5, 0.5, true)));
  EXPECT_EQ(freedCount, 1);
  EXPECT_FALSE(hid->deliver(hid->touchMessage(0.5, 0.5, false)));
  EXPECT_EQ(freedCount, 2);
}

TEST_F(DeliveryPoolTest, EachMessageOfATapFreesItsOwnBeforeThePauseAfterIt) {
  auto legacy = transport();
  platform::clock::observeSleeps(recordFreed);
  EXPECT_FALSE(input::tap(*legacy, 10, 20, 100, 200));
  // One pause, the hold: after the press, before the release.
  EXPECT_EQ(freedAtPauses, std::vector<int>{1});
  EXPECT_EQ(freedCount, 2);
}

}  // namespace
}  // namespace glimra::hid
