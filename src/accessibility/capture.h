#pragma once
// The capture of the frontmost application's accessibility tree.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/objc.h"

namespace glimra::accessibility {

// Children are read only below this depth (the root has depth 0), so nodes
// exist at depths 0 to 40.
inline constexpr std::int64_t DEPTH_LIMIT = 40;
// At most this many children of any element are captured, the first ones.
inline constexpr std::size_t CHILD_CAP = 200;

// The JSON document of the frontmost application's tree on the device, or
// the error document naming the failed step. Never ends the process.
std::string accessibilityTreeJSON(platform::objc::Id device);

}  // namespace glimra::accessibility
