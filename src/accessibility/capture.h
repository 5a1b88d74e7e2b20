#pragma once
// The capture of the frontmost application's accessibility tree.

#include <cstddef>
#include <cstdint>
#include <string>

#include "accessibility/tree.h"
#include "platform/objc.h"

namespace glimra::accessibility {

// Children are read only below this depth (the root has depth 0), so nodes
// exist at depths 0 to 40.
inline constexpr std::int64_t DEPTH_LIMIT = 40;
// At most this many children of any element are captured, the first ones.
inline constexpr std::size_t CHILD_CAP = 200;

// The frontmost application's tree on the device, or the error naming the
// failed step. Never ends the process.
AXTree captureTree(platform::objc::Id device);

// The JSON document of that tree: emit(captureTree(device)).
std::string accessibilityTreeJSON(platform::objc::Id device);

}  // namespace glimra::accessibility
