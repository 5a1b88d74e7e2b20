#include "accessibility/capture.h"

#include <algorithm>
#include <optional>

#include "accessibility/bridge.h"
#include "platform/coresimulator.h"
#include "platform/loader.h"
#include "platform/translation.h"

namespace glimra::accessibility {
namespace {
namespace coresimulator = platform::coresimulator;
namespace objc = platform::objc;
namespace translation = platform::translation;

constexpr std::uint32_t DISPLAY_ID = 0;

std::string failed(const char* reason) {
  AXTree tree;
  tree.error = reason;
  return emit(tree);
}

// The walk's keys and selectors, made once: a large tree asks for them
// many times.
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

// Read without a responds check: an object that lacks the key raises,
// which the platform reads as nil.
objc::Id frameValue(objc::Id element) { return objc::valueForKey(element, names().frameKey.get()); }

std::string attr(objc::Id element, objc::Sel sel) {
  if (!objc::respondsTo(element, sel)) return "";
  objc::Id value = objc::perform(element, sel);
  if (!value) return "";
  if (objc::isNSObjectInstance(value) && objc::respondsTo(value, names().rawValue)) {
    objc::Id raw = objc::valueForKey(value, "rawValue");
    return objc::isString(raw) ? objc::text(raw) : "";
  }
  if (objc::isString(value)) return objc::text(value);
  return objc::description(value);
}

}  // namespace

std::string attr(objc::Id element, const char* name) { return attr(element, objc::selector(name)); }

AXNode node(objc::Id element, std::int64_t depth) {
  // The translator's answers for this element go when its node is done, so
  // a large tree holds no more of them than one path from the root needs.
  objc::AutoreleasePool pool;
  AXNode result;
  const Names& sel = names();

  std::optional<objc::Rect> frame = objc::rectValue(frameValue(element));

  if (objc::respondsTo(element, sel.enabled)) {
    if (auto enabled = objc::booleanValue(objc::valueForKey(element, sel.enabledKey.get()))) {
      result.enabled = *enabled;
    }
  }

  if (depth < DEPTH_LIMIT) {
    objc::Id children = objc::perform(element, sel.children);
    if (objc::isArray(children)) {
      std::size_t n = std::min(objc::count(children), CHILD_CAP);
      result.children.reserve(n);
      for (std::size_t i = 0; i < n; ++i) result.children.push_back(node(objc::objectAt(children, i), depth + 1));
    }
  }

  result.role = attr(element, sel.role);
  result.label = attr(element, sel.label);
  result.value = attr(element, sel.value);
  result.identifier = attr(element, sel.identifier);

  if (frame) result.frame = {frame->x, frame->y, frame->width, frame->height};

  if (objc::respondsTo(element, sel.actions)) {
    objc::Id names = objc::perform(element, sel.actions);
    std::size_t n = objc::count(names);
    for (std::size_t i = 0; i < n; ++i) {
      objc::Id name = objc::objectAt(names, i);
      if (objc::isString(name)) result.actions.push_back(objc::text(name));
    }
  }
  return result;
}

std::string accessibilityTreeJSON(objc::Id device) { return accessibilityTreeJSON(device, translation::libraryPath()); }

std::string accessibilityTreeJSON(objc::Id device, const std::string& libraryPath) {
  objc::AutoreleasePool pool;

  if (!platform::loader::open(libraryPath)) return failed("no-accessibility-framework");
  objc::Class translatorClass = objc::lookUpClass("AXPTranslator");
  if (!translatorClass || !objc::derivesFromNSObject(translatorClass)) return failed("no-accessibility-framework");
  objc::Id translator = objc::perform(reinterpret_cast<objc::Id>(translatorClass), objc::selector("sharedInstance"));
  if (!objc::isNSObjectInstance(translator)) return failed("no-accessibility-framework");

  objc::Sel sendSel = coresimulator::requestSelector();
  objc::Imp send = objc::implementation(device, sendSel);
  if (!send) return failed("no-accessibility-api");

  BridgeDelegate delegate(device, send, sendSel);
  objc::setValueForKey(translator, delegate.object(), "bridgeTokenDelegate");

  objc::Ref token = objc::makeString(translation::newUUID());

  std::optional<objc::Id> translationObject = translation::frontmostApplication(translator, DISPLAY_ID, token.get());
  if (!translationObject) return failed("no-frontmost-selector");
  if (!objc::isNSObjectInstance(*translationObject)) return failed("no-translation-object");

  objc::setValueForKey(*translationObject, token.get(), "bridgeDelegateToken");

  std::optional<objc::Id> root = translation::platformElement(translator, *translationObject);
  if (!root) return failed("no-element-selector");
  if (!objc::isNSObjectInstance(*root)) return failed("no-root-element");

  AXTree tree;
  if (auto frame = objc::rectValue(frameValue(*root))) tree.screen = {frame->width, frame->height};
  tree.root = node(*root, 0);
  return emit(tree);
}

}  // namespace glimra::accessibility
