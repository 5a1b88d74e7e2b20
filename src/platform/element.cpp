/*
 * Reads accessibility attributes from an Objective-C object and turns them into plain C++ values.
 * Selectors and keys come from one shared table, the messages go through the objc layer, and the
 * answer's type is checked before it is converted. An absent or unsuitable answer becomes an empty
 * string, vector or optional, so callers can't tell a missing text from an empty one.
 */
#include "platform/element.h"

#include <algorithm>

namespace glimra::platform::element {
namespace {

// The keys and selectors, made once: a large tree asks for them many times.
struct Names {
  objc::Ref frameKey = objc::makeString("accessibilityFrame");
  objc::Ref enabledKey = objc::makeString("isAccessibilityEnabled");
  objc::Sel enabled = objc::selector("isAccessibilityEnabled");
  objc::Sel children = objc::selector("accessibilityChildren");
  objc::Sel role = objc::selector("accessibilityRole");
  objc::Sel label = objc::selector("accessibilityLabel");
  objc::Sel value = objc::selector("accessibilityValue");
  objc::Sel identifier = objc::selector("accessibilityIdentifier");
  objc::Sel actions = objc::selector("accessibilityActionNames");
  objc::Sel rawValue = objc::selector("rawValue");
};

const Names& names() {
  // Never destroyed: the strings outlive every capture and any exit path.
  static const Names* n = new Names;
  return *n;
}

std::string text(objc::Id element, objc::Sel sel) {
  if (!objc::respondsTo(element, sel)) return "";
  objc::Id answer = objc::perform(element, sel);
  if (!answer) return "";
  // Tried before the plain string test, so a string that also responds to rawValue is read through
  // its raw value. A raw value that is no string ends here as "" and never reaches the description
  // below.
  if (objc::isNSObjectInstance(answer) && objc::respondsTo(answer, names().rawValue)) {
    objc::Id raw = objc::valueForKey(answer, "rawValue");
    return objc::isString(raw) ? objc::text(raw) : "";
  }
  if (objc::isString(answer)) return objc::text(answer);
  return objc::description(answer);
}

}  // namespace

std::optional<objc::Rect> frame(objc::Id element) {
  // A nil from the key lookup needs no check here: rectValue answers nullopt for it.
  return objc::rectValue(objc::valueForKey(element, names().frameKey.get()));
}

std::optional<bool> enabled(objc::Id element) {
  if (!objc::respondsTo(element, names().enabled)) return std::nullopt;
  // Key-value coding boxes a scalar result as a number, which booleanValue accepts only as 0 or 1.
  return objc::booleanValue(objc::valueForKey(element, names().enabledKey.get()));
}

std::vector<objc::Ref> children(objc::Id element, std::size_t limit) {
  objc::Id list = objc::perform(element, names().children);
  std::vector<objc::Ref> out;
  if (!objc::isArray(list)) return out;
  // With 5 entries and a limit of 3, only the first 3 are fetched and retained.
  std::size_t n = std::min(objc::count(list), limit);
  out.reserve(n);
  // The array is only borrowed, so each entry gets a reference of its own that lasts beyond it.
  for (std::size_t i = 0; i < n; ++i) out.push_back(objc::Ref::retain(objc::objectAt(list, i)));
  return out;
}

std::string text(objc::Id element, const char* selectorName) { return text(element, objc::selector(selectorName)); }

std::string role(objc::Id element) { return text(element, names().role); }
std::string label(objc::Id element) { return text(element, names().label); }
std::string value(objc::Id element) { return text(element, names().value); }
std::string identifier(objc::Id element) { return text(element, names().identifier); }

std::vector<std::string> actions(objc::Id element) {
  std::vector<std::string> out;
  if (!objc::respondsTo(element, names().actions)) return out;
  objc::Id list = objc::perform(element, names().actions);
  // count gives 0 for nil and for anything that is no array, so the loop then does not run.
  std::size_t n = objc::count(list);
  for (std::size_t i = 0; i < n; ++i) {
    objc::Id name = objc::objectAt(list, i);
    if (objc::isString(name)) out.push_back(objc::text(name));
  }
  return out;
}

}  // namespace glimra::platform::element
