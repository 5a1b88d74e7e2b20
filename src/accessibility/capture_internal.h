#pragma once
// The capture's steps below accessibilityTreeJSON(device), reached by the
// unit tests, which walk fake elements and load stand-in translation
// frameworks; the tool itself goes through capture.h alone.

#include <cstdint>
#include <string>

#include "accessibility/capture.h"
#include "accessibility/tree.h"
#include "platform/objc.h"

namespace glimra::accessibility {

// The capture with the translation framework loaded from libraryPath.
AXTree captureTree(platform::objc::Id device, const std::string& libraryPath);
// Its document.
std::string accessibilityTreeJSON(platform::objc::Id device, const std::string& libraryPath);

// One element and, depth permitting, its subtree.
AXNode node(platform::objc::Id element, std::int64_t depth);

}  // namespace glimra::accessibility
