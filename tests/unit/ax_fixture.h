#pragma once
// The fakes of the accessibility tests, made the Objective-C way: elements
// that record every read, elements whose getters return a real rectangle
// and a real BOOL, attribute values with a raw value, and a device whose
// accessibility request operation is scripted per instance.
#include <dispatch/dispatch.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/blocks.h"
#include "unit/objc_fakes.h"

namespace glimra::fakes {

// ---------------------------------------------------------------------------
// Elements.

// The attributes that a capture reads, by message or by key.
inline const std::vector<std::string>& attributeNames() {
  static const std::vector<std::string> names = {
      "accessibilityFrame", "isAccessibilityEnabled", "accessibilityChildren",   "accessibilityRole",
      "accessibilityLabel", "accessibilityValue",     "accessibilityIdentifier", "accessibilityActionNames",
  };
  return names;
}

// A recording element: a name, and the attributes it has with their values.
// It responds only to the attribute messages it has, raises for the others
// as the platform does, and appends every message and key-value read to
// reads ("name msg selector", "name kvc key").
struct ElementState {
  std::string name;
  std::map<std::string, objc::Ref> attributes;
  std::vector<std::string>* reads;
};

inline ElementState& elementStateOf(id self) {
  return *static_cast<ElementState*>(objc::pointerIvar(objc::fromId(self), "state"));
}

inline id superCall(id self, SEL sel, id arg) {
  IMP imp = class_getMethodImplementation(objc_getClass("NSObject"), sel);
  return reinterpret_cast<id (*)(id, SEL, id)>(imp)(self, sel, arg);
}

inline BOOL elementResponds(id self, SEL, SEL sel) {
  std::string name = sel_getName(sel);
  for (const auto& a : attributeNames()) {
    if (a == name) return elementStateOf(self).attributes.count(name) ? YES : NO;
  }
  IMP imp = class_getMethodImplementation(objc_getClass("NSObject"), sel_registerName("respondsToSelector:"));
  return reinterpret_cast<BOOL (*)(id, SEL, SEL)>(imp)(self, sel_registerName("respondsToSelector:"), sel);
}

inline id elementValueForKey(id self, SEL, id key) {
  ElementState& s = elementStateOf(self);
  std::string name = objc::text(objc::fromId(key));
  s.reads->push_back(s.name + " kvc " + name);
  auto it = s.attributes.find(name);
  if (it == s.attributes.end()) return superCall(self, sel_registerName("valueForUndefinedKey:"), key);
  return objc::toId(it->second.get());
}

inline id elementAttribute(id self, SEL cmd) {
  ElementState& s = elementStateOf(self);
  std::string name = sel_getName(cmd);
  s.reads->push_back(s.name + " msg " + name);
  auto it = s.attributes.find(name);
  if (it == s.attributes.end()) {
    objc::call<void>(self, sel_registerName("doesNotRecognizeSelector:"), cmd);
    return nil;
  }
  return objc::toId(it->second.get());
}

inline objc::Class elementClass() {
  static objc::Class cls = [] {
    objc::Class c = objc::allocateClass(objc::lookUpClass("NSObject"), "FakeRecordingElement");
    objc::addPointerIvar(c, "state");
    objc::addMethod(c, objc::selector("respondsToSelector:"), imp(elementResponds),
                    (std::string(objc::boolEncoding()) + "@::").c_str());
    objc::addMethod(c, objc::selector("valueForKey:"), imp(elementValueForKey), "@@:@");
    for (const auto& a : attributeNames()) objc::addMethod(c, objc::selector(a.c_str()), imp(elementAttribute), "@@:");
    objc::registerClass(c);
    return c;
  }();
  return cls;
}

// An attribute value that answers "rawValue" with a value of its own.
inline id rawValueOf(id self, SEL) {
  return objc::toId(static_cast<objc::Ref*>(objc::pointerIvar(objc::fromId(self), "raw"))->get());
}

inline objc::Class rawValueClass() {
  static objc::Class cls = [] {
    objc::Class c = objc::allocateClass(objc::lookUpClass("NSObject"), "FakeRawValue");
    objc::addPointerIvar(c, "raw");
    objc::addMethod(c, objc::selector("rawValue"), imp(rawValueOf), "@@:");
    objc::registerClass(c);
    return c;
  }();
  return cls;
}

// An element as the platform makes them: getters that return a rectangle
// (CGRect on Apple, NSRect on GNUstep) and a BOOL by value. Key-value coding
// boxes them the host's own way: Apple's as an NSValue of a CGRect and a
// CFBoolean or char number, GNUstep's as an NSValue of an NSRect and an
// unsigned char number.
struct TypedState {
  objc::RectABI frame;
  BOOL enabled;
};

inline TypedState& typedStateOf(id self) {
  return *static_cast<TypedState*>(objc::pointerIvar(objc::fromId(self), "state"));
}
inline objc::RectABI typedFrame(id self, SEL) { return typedStateOf(self).frame; }
inline BOOL typedEnabled(id self, SEL) { return typedStateOf(self).enabled; }

inline objc::Class typedElementClass() {
  static objc::Class cls = [] {
    objc::Class c = objc::allocateClass(objc::lookUpClass("NSObject"), "FakeTypedElement");
    objc::addPointerIvar(c, "state");
    objc::addMethod(c, objc::selector("accessibilityFrame"), imp(typedFrame),
                    (std::string(objc::rectEncoding()) + "@:").c_str());
    objc::addMethod(c, objc::selector("isAccessibilityEnabled"), imp(typedEnabled),
                    (std::string(objc::boolEncoding()) + "@:").c_str());
    objc::registerClass(c);
    return c;
  }();
  return cls;
}

inline objc::Ref instanceOf(objc::Class cls, const char* ivar, void* state) {
  objc::Ref object =
      objc::Ref::adopt(objc::fromId(objc::call<id>(objc::toId(objc::alloc(cls)), sel_registerName("init"))));
  objc::setPointerIvar(object.get(), ivar, state);
  return object;
}

// Builds elements and raw values and keeps them, and what they answer,
// alive for one test; the recording elements append to reads.
class ElementFakes {
 public:
  objc::Id element(const std::string& name, std::map<std::string, objc::Ref> attributes = {}) {
    states_.push_back(std::make_unique<ElementState>(ElementState{name, std::move(attributes), &reads}));
    objects_.push_back(instanceOf(elementClass(), "state", states_.back().get()));
    return objects_.back().get();
  }
  objc::Ref rawValue(objc::Ref raw) {
    raws_.push_back(std::make_unique<objc::Ref>(std::move(raw)));
    return instanceOf(rawValueClass(), "raw", raws_.back().get());
  }
  objc::Id typedElement(TypedState state) {
    typedStates_.push_back(std::make_unique<TypedState>(state));
    objects_.push_back(instanceOf(typedElementClass(), "state", typedStates_.back().get()));
    return objects_.back().get();
  }
  // The reads of the element of that name, in order.
  std::vector<std::string> readsOf(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& r : reads) {
      if (r.compare(0, name.size() + 1, name + " ") == 0) out.push_back(r);
    }
    return out;
  }

  std::vector<std::string> reads;

 private:
  std::vector<std::unique_ptr<ElementState>> states_;
  std::vector<std::unique_ptr<TypedState>> typedStates_;
  std::vector<std::unique_ptr<objc::Ref>> raws_;
  std::vector<objc::Ref> objects_;
};

// ---------------------------------------------------------------------------
// A device with the accessibility request operation.

using Clock = std::chrono::steady_clock;

// What one fake device does with each request, and what it saw.
struct DeviceScript {
  double sendSeconds = 0;                   // spent inside the send call
  std::optional<double> completeAfter = 0;  // seconds after the call returns; nothing: never
  objc::Ref response;                       // given to the completion (may be nil)
  bool raise = false;                       // the send call throws
  bool keepUncalled = true;                 // without completeAfter: keep the completion (else drop it)
  void (^kept)(id) = nullptr;
  ~DeviceScript() { platform::blocks::release(kept); }

  std::atomic<int> sends{0};
  objc::Id lastRequest = nullptr;
  Clock::time_point sendReturned;
  // Set just before and just after the device calls the completion.
  std::shared_ptr<std::atomic<bool>> called = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> completed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::string> completionQueue = std::make_shared<std::string>();
};

// Deallocations of scripted devices, in the whole process: a device may go
// after its script, when the last pool that holds it drains.
inline std::atomic<int> deviceDeallocs{0};

constexpr const char* REQUEST_SELECTOR = "sendAccessibilityRequestAsync:completionQueue:completionHandler:";

inline void scriptedSend(id self, SEL, id request, dispatch_queue_t queue, void (^completion)(id)) {
  auto* script = static_cast<DeviceScript*>(objc::pointerIvar(objc::fromId(self), "script"));
  ++script->sends;
  script->lastRequest = objc::fromId(request);
  if (script->raise) throw std::runtime_error("send failed");
  if (script->sendSeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(script->sendSeconds));
  if (!script->completeAfter && script->keepUncalled) script->kept = platform::blocks::copy(completion);
  if (script->completeAfter) {
    objc::Ref response = script->response;
    auto called = script->called;
    auto completed = script->completed;
    auto label = script->completionQueue;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(*script->completeAfter * NSEC_PER_SEC)), queue,
                   ^{
                     objc::AutoreleasePool pool;
                     *label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
                     called->store(true);
                     completion(objc::toId(response.get()));
                     completed->store(true);
                   });
  }
  script->sendReturned = Clock::now();
}

inline void scriptedDealloc(id self, SEL cmd) {
  ++deviceDeallocs;
  IMP super = class_getMethodImplementation(objc_getClass("NSObject"), cmd);
  reinterpret_cast<void (*)(id, SEL)>(super)(self, cmd);
}

inline objc::Class scriptedDeviceClass() {
  static objc::Class cls = [] {
    objc::Class c = objc::allocateClass(objc::lookUpClass("NSObject"), "FakeScriptedDevice");
    objc::addPointerIvar(c, "script");
    objc::addMethod(c, objc::selector(REQUEST_SELECTOR), imp(scriptedSend), "v@:@^v@?");
    objc::addMethod(c, objc::selector("dealloc"), imp(scriptedDealloc), "v@:");
    objc::registerClass(c);
    return c;
  }();
  return cls;
}

// A new device that answers each request as script says; script must
// outlive every request sent to it.
inline objc::Ref scriptedDevice(DeviceScript& script) { return instanceOf(scriptedDeviceClass(), "script", &script); }

}  // namespace glimra::fakes
