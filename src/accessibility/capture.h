#pragma once
// The capture of the frontmost application's accessibility tree.

#include <string>

#include "platform/objc.h"

namespace glimra::accessibility {

// The JSON document of the frontmost application's tree on the device, or
// the error document naming the failed step. Never ends the process.
std::string accessibilityTreeJSON(platform::objc::Id device);

}  // namespace glimra::accessibility
