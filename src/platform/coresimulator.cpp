/*
 * Drives CoreSimulator through Objective-C messages sent by name, and turns the answers into
 * checked plain values or owned references. Discovery is a chain in which each step takes the
 * result of the one before: serviceContext, deviceSet, devices, then isBooted and the other
 * questions to a single device. Classes are looked up by name in the runtime, so load() belongs
 * before serviceContext and frameworkVersion. An answer of the wrong type ends a step with an
 * empty result instead of being passed on.
 */
#include "platform/coresimulator.h"

#include <dispatch/dispatch.h>

#include "platform/host.h"
#include "platform/loader.h"
#include "platform/objc_runtime.h"
#include "platform/process.h"

namespace glimra::platform::coresimulator {
namespace {

// The exact C type of the device's accessibility request method.
using RequestFunction = void (*)(id, SEL, id, dispatch_queue_t, void (^)(id));
// lookup:error: gives a mach_port_t, an unsigned 32-bit value.
using LookupFunction = unsigned int (*)(id, SEL, id, id*);

// Shared by canLookUpServices and lookUpService, so that the check and the call can't come to name
// different selectors.
objc::Sel lookupSelector() { return objc::selector("lookup:error:"); }

}  // namespace

std::string libraryPath() {
  return process::systemPath("/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator");
}

// A library that did not load shows up later as a missing class: serviceContext is then empty and
// frameworkVersion gives nothing.
void load() { (void)loader::open(libraryPath()); }

objc::Id sharedServiceContext(objc::Class serviceContextClass, objc::Id developerDir) {
  if (!serviceContextClass) return nullptr;
  // The class object is itself the receiver of a class method, hence the cast to id. The answer is
  // borrowed; serviceContext retains it.
  return objc::fromId(objc::call<id>(reinterpret_cast<id>(serviceContextClass),
                                     objc::sel<"sharedServiceContextForDeveloperDir:error:">(),
                                     objc::toId(developerDir), static_cast<id*>(nullptr)));
}

objc::Id defaultDeviceSet(objc::Id serviceContext) {
  if (!serviceContext) return nullptr;
  return objc::fromId(objc::call<id>(objc::toId(serviceContext), objc::sel<"defaultDeviceSetWithError:">(),
                                     static_cast<id*>(nullptr)));
}

std::optional<std::string> deviceUDID(objc::Id device) {
  try {
    objc::Sel udidSel = objc::selector("UDID"), textSel = objc::selector("UUIDString");
    // Sending a selector that the receiver lacks raises, so both steps ask first; the catch is
    // left for getters that raise themselves.
    if (!objc::respondsTo(device, udidSel)) return std::nullopt;
    objc::Id uuid = objc::fromId(objc::call<id>(objc::toId(device), objc::toSel(udidSel)));
    if (!objc::respondsTo(uuid, textSel)) return std::nullopt;
    objc::Id text = objc::fromId(objc::call<id>(objc::toId(uuid), objc::toSel(textSel)));
    if (!objc::isString(text)) return std::nullopt;
    return objc::text(text);
  } catch (...) {
    // A getter that raises gives no UDID, as a key-value read that raises
    // gives nil.
    return std::nullopt;
  }
}

std::optional<std::string> frameworkVersion() {
  try {
    objc::Class deviceClass = objc::lookUpClass("SimDevice");
    if (!deviceClass) return std::nullopt;
    id bundle = host::bundleForClass(reinterpret_cast<::Class>(deviceClass));
    // The bundle can be null even when the class exists: on Linux, bundleForClass gives null for a
    // class that does not answer virtualBundle.
    if (!bundle || !objc::respondsTo(objc::fromId(bundle), objc::selector("objectForInfoDictionaryKey:"))) {
      return std::nullopt;
    }
    objc::Ref key = objc::makeString("CFBundleVersion");
    objc::Id version = objc::fromId(
        objc::call<id>(bundle, objc::sel<"objectForInfoDictionaryKey:">(), objc::toId(key.get())));
    if (!objc::isString(version)) return std::nullopt;
    return objc::text(version);
  } catch (...) {
    // A bundle that raises tells no version, as a key-value read that
    // raises gives nil.
    return std::nullopt;
  }
}

std::optional<std::string> dataPath(objc::Id device) {
  // No try is needed here, unlike in deviceUDID: a key-value read that raises already gives nil.
  objc::Id path = objc::valueForKey(device, "dataPath");
  if (!objc::isString(path)) return std::nullopt;
  return objc::text(path);
}

bool canLookUpServices(objc::Id device) { return objc::respondsTo(device, lookupSelector()); }

ServiceLookup lookUpService(objc::Id device, const std::string& name) {
  ServiceLookup found;
  objc::Sel sel = lookupSelector();
  objc::Imp lookup = objc::implementation(device, sel);
  if (!lookup) return found;
  try {
    objc::Ref service = objc::makeString(name);
    // Starts as nil because a lookup that succeeds may leave it untouched.
    id error = nullptr;
    found.port = reinterpret_cast<LookupFunction>(lookup)(objc::toId(device), objc::toSel(sel), objc::toId(service.get()),
                                                          &error);
    // The error counts only when no port came back. Its texts are copied into the result here,
    // because the error object itself is only borrowed.
    if (found.port == 0 && error) {
      found.errorDomain = objc::text(objc::fromId(objc::call<id>(error, objc::sel<"domain">())));
      found.errorCode = objc::call<long>(error, objc::sel<"code">());
      found.errorDescription = objc::localizedDescription(objc::fromId(error));
    }
  } catch (...) {
    // A lookup that raises finds nothing, as one that fails does.
    found = ServiceLookup();
  }
  return found;
}

objc::Sel requestSelector() {
  return objc::selector("sendAccessibilityRequestAsync:completionQueue:completionHandler:");
}

bool sendAccessibilityRequest(objc::Imp send, objc::Id device, objc::Sel sel, objc::Id request,
                              const dispatch::Queue& queue, RequestCompletion completion) {
  if (!send || !device) return false;
  try {
    // The cast is unchecked, so send must be the device's implementation of sel, with exactly this
    // signature. True means only that the call returned without raising; the response arrives
    // separately, through the completion.
    reinterpret_cast<RequestFunction>(send)(objc::toId(device), objc::toSel(sel), objc::toId(request),
                                            static_cast<dispatch_queue_t>(queue.raw()), completion);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace glimra::platform::coresimulator

namespace glimra::platform::coresimulator {

objc::Ref serviceContext(const std::string& developerDir) {
  objc::Class cls = objc::lookUpClass("SimServiceContext");
  if (!cls || !objc::derivesFromNSObject(cls)) return {};
  objc::Ref dir = objc::makeString(developerDir);
  objc::Id context = sharedServiceContext(cls, dir.get());
  // The context was only borrowed from the call; retaining it lets the caller keep it beyond this
  // function.
  return objc::isNSObjectInstance(context) ? objc::Ref::retain(context) : objc::Ref();
}

objc::Ref deviceSet(objc::Id serviceContext) {
  objc::Id set = defaultDeviceSet(serviceContext);
  return objc::isNSObjectInstance(set) ? objc::Ref::retain(set) : objc::Ref();
}

// Nothing and an empty vector differ: the first means that the set gave no array, the second that
// it holds no usable device.
std::optional<std::vector<objc::Ref>> devices(objc::Id deviceSet) {
  objc::Id list = objc::valueForKey(deviceSet, "devices");
  if (!objc::isArray(list)) return std::nullopt;
  std::vector<objc::Ref> out;
  std::size_t n = objc::count(list);
  for (std::size_t i = 0; i < n; ++i) {
    objc::Id device = objc::objectAt(list, i);
    // Skipped elements close the gap: of three entries with an unusable second one, the third
    // lands at index 1, so positions in the result need not match the array's.
    if (objc::isNSObjectInstance(device)) out.push_back(objc::Ref::retain(device));
  }
  return out;
}

bool isBooted(objc::Id device) {
  objc::Id state = objc::valueForKey(device, "stateStr");
  // A value that is no text counts as not booted, and so does any other state text.
  return objc::isString(state) && objc::text(state) == "Booted";
}

}  // namespace glimra::platform::coresimulator
