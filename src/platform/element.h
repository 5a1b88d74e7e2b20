#pragma once
// An accessibility element of the translator: the attributes that a capture
// reads, each answered in plain values. Asking may make the translator send
// a request to the device, answered before the call returns.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/objc.h"

namespace glimra::platform::element {

// "accessibilityFrame", read by key with no responds check: an element
// without the key raises, which reads as nil. Nothing unless the value boxes
// a rectangle.
std::optional<objc::Rect> frame(objc::Id element);

// "isAccessibilityEnabled", read by key (not sent), and only when the
// element responds to the selector of that name. Nothing when it does not,
// or when the value is no boolean.
std::optional<bool> enabled(objc::Id element);

// The first `limit` entries, in order, of "accessibilityChildren", sent with
// no responds check; none when the answer is no array.
std::vector<objc::Ref> children(objc::Id element, std::size_t limit);

// One text attribute, by the name of its selector: "" when the element does
// not respond to it or answers nil. An answer that responds to "rawValue"
// gives that value, read by key, when it is a text and "" otherwise; a text
// gives itself; anything else its description (a number its decimal text).
std::string text(objc::Id element, const char* selectorName);

// The four text attributes, each by the rule of text().
std::string role(objc::Id element);        // accessibilityRole
std::string label(objc::Id element);       // accessibilityLabel
std::string value(objc::Id element);       // accessibilityValue
std::string identifier(objc::Id element);  // accessibilityIdentifier

// "accessibilityActionNames", sent only when the element responds to it:
// the entries of the answer that are texts, in order; none when the answer
// is no array.
std::vector<std::string> actions(objc::Id element);

}  // namespace glimra::platform::element
