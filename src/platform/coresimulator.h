#pragma once
// CoreSimulator: the service context, the device set, and the device.

#include <optional>
#include <string>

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

}  // namespace glimra::platform::coresimulator
