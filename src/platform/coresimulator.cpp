#include "platform/coresimulator.h"

#include "platform/loader.h"
#include "platform/objc_runtime.h"

namespace glimra::platform::coresimulator {

std::string libraryPath() {
  return std::string(GLIMRA_SYSTEM_ROOT) + "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator";
}

void load() { (void)loader::open(libraryPath()); }

objc::Id sharedServiceContext(objc::Class serviceContextClass, objc::Id developerDir) {
  if (!serviceContextClass) return nullptr;
  return objc::fromId(objc::call<id>(reinterpret_cast<id>(serviceContextClass),
                                     sel_registerName("sharedServiceContextForDeveloperDir:error:"),
                                     objc::toId(developerDir), static_cast<id*>(nullptr)));
}

objc::Id defaultDeviceSet(objc::Id serviceContext) {
  if (!serviceContext) return nullptr;
  return objc::fromId(objc::call<id>(objc::toId(serviceContext), sel_registerName("defaultDeviceSetWithError:"),
                                     static_cast<id*>(nullptr)));
}

}  // namespace glimra::platform::coresimulator
