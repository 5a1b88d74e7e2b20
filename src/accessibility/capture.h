#pragma once
// The capture of the frontmost application's accessibility tree.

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

// The JSON document of the frontmost application's tree on the device, or
// the error document naming the failed step. Never ends the process.
std::string accessibilityTreeJSON(platform::objc::Id device);

// The same capture with the translation framework loaded from libraryPath.
std::string accessibilityTreeJSON(platform::objc::Id device, const std::string& libraryPath);

// One element and, depth permitting, its subtree.
AXNode node(platform::objc::Id element, std::int64_t depth);

// One text attribute by the name of its selector, by the rule of the
// element's texts (platform/element.h); "" when it can't be had.
std::string attr(platform::objc::Id element, const char* name);

}  // namespace glimra::accessibility
