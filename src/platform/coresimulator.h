#pragma once
// CoreSimulator: the service context, the device set, and the device.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dispatch.h"
#include "platform/objc.h"

namespace glimra::platform::coresimulator {

// The CoreSimulator library's absolute path (below the build's system root,
// which is empty on macOS).
std::string libraryPath();
// dlopen(libraryPath(), RTLD_NOW). The result is not examined: the load only
// makes the framework's classes known to the runtime.
void load();

// "sharedServiceContextForDeveloperDir:error:" sent to the class, with a
// null error out-parameter; nil when there is none.
objc::Id sharedServiceContext(objc::Class serviceContextClass, objc::Id developerDir);
// "defaultDeviceSetWithError:" sent to the service context, with a null
// error out-parameter; nil when there is none.
objc::Id defaultDeviceSet(objc::Id serviceContext);

// The device's UDID as CoreSimulator gives it: "UDID" (an NSUUID), then
// that object's "UUIDString" (upper-case canonical). Nothing when the device
// or its UDID does not answer, or the answer is not a text. The UDID is
// never read as a text directly: it is no text on Apple.
std::optional<std::string> deviceUDID(objc::Id device);

// Whether the device answers lookup:error:, which finds a Mach service in
// the simulator's bootstrap namespace by name.
bool canLookUpServices(objc::Id device);

// The CFBundleVersion of the CoreSimulator actually loaded: the bundle that
// vends class "SimDevice" (NSBundle's bundleForClass:), asked for
// objectForInfoDictionaryKey:. Xcode's installer overwrites the system
// framework, so its files on disk may be another version's. Nothing when
// there is no such class or bundle, or the value is no text.
std::optional<std::string> frameworkVersion();

// The device's data directory ("dataPath", read by key): the root of the
// guest's own file system on the host. Nothing when it is no text.
std::optional<std::string> dataPath(objc::Id device);

// What lookup:error: gave for a service: a port, 0 for none. With no port,
// the error's domain, code and localizedDescription ("", 0 and "" when it
// set none).
struct ServiceLookup {
  std::uint32_t port = 0;
  std::string errorDomain;
  long errorCode = 0;
  std::string errorDescription;
};
// lookup:error: on the device, through its implementation, as
// unsigned int (*)(id, SEL, NSString*, NSError**). No port when the device
// does not answer it or the call raised.
ServiceLookup lookUpService(objc::Id device, const std::string& name);

// The device's accessibility request operation,
// sendAccessibilityRequestAsync:completionQueue:completionHandler:: its
// selector, and a call through the device's implementation send of it, as
// void (*)(id, SEL, id, dispatch_queue_t, void (^)(id)). The device copies
// the completion if it keeps it, and calls it with the response or nil.
// The call is false when send or the device is null, or when it raised (the
// completion may then never come).
using RequestCompletion = void (^)(objc::Id response);
objc::Sel requestSelector();
bool sendAccessibilityRequest(objc::Imp send, objc::Id device, objc::Sel sel, objc::Id request,
                              const dispatch::Queue& queue, RequestCompletion completion);

}  // namespace glimra::platform::coresimulator

// Discovery's steps, each a whole task: the names of CoreSimulator's class,
// selectors and keys are known here and nowhere above.
#include <vector>

namespace glimra::platform::coresimulator {

// The shared service context for the developer directory: the class
// "SimServiceContext", looked up by name, sent sharedServiceContext (above)
// with the directory as a text. Empty when the class is missing or does not
// derive from NSObject, or the answer is no NSObject instance.
objc::Ref serviceContext(const std::string& developerDir);
// The context's defaultDeviceSet (above); empty when the answer is no
// NSObject instance.
objc::Ref deviceSet(objc::Id serviceContext);
// The set's "devices", read by key, in the set's order, each retained.
// Nothing when the value is no array; an element that is no NSObject
// instance, and so no device to ask, is left out.
std::optional<std::vector<objc::Ref>> devices(objc::Id deviceSet);
// Whether the device's "stateStr", read by key, is the text "Booted",
// exactly: the state of a running device.
bool isBooted(objc::Id device);

}  // namespace glimra::platform::coresimulator
