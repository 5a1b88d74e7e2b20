#include "accessibility/capture.h"

#include <algorithm>
#include <optional>

#include "accessibility/bridge.h"
#include "platform/loader.h"
#include "platform/translation.h"

namespace glimra::accessibility {
namespace {
namespace objc = platform::objc;
namespace translation = platform::translation;

constexpr std::uint32_t DISPLAY_ID = 0;

std::string failed(const char* reason) {
  AXTree tree;
  tree.error = reason;
  return emit(tree);
}

// Keys read without a responds check: an object that lacks them raises,
// which the platform reads as nil.
objc::Id frameValue(objc::Id element) { return objc::valueForKey(element, "accessibilityFrame"); }

// An implementation the object has for sel: one that it responds to and
// that methodForSelector: gives (where it has none, the runtime hands out
// its forwarding function, which must not be called).
objc::Imp implementation(objc::Id object, objc::Sel sel) {
  if (!objc::respondsTo(object, sel)) return nullptr;
  return objc::methodFor(object, sel);
}

}  // namespace

std::string attr(objc::Id element, const char* name) {
  objc::Sel sel = objc::selector(name);
  if (!objc::respondsTo(element, sel)) return "";
  objc::Id value = objc::perform(element, sel);
  if (!value) return "";
  if (objc::isNSObjectInstance(value) && objc::respondsTo(value, objc::selector("rawValue"))) {
    objc::Id raw = objc::valueForKey(value, "rawValue");
    return objc::isString(raw) ? objc::text(raw) : "";
  }
  if (objc::isString(value)) return objc::text(value);
  return objc::description(value);
}

AXNode node(objc::Id element, std::int64_t depth) {
  // The translator's answers for this element go when its node is done, so
  // a large tree holds no more of them than one path from the root needs.
  objc::AutoreleasePool pool;
  AXNode result;

  std::optional<objc::Rect> frame = objc::rectValue(frameValue(element));

  if (objc::respondsTo(element, objc::selector("isAccessibilityEnabled"))) {
    if (auto enabled = objc::booleanValue(objc::valueForKey(element, "isAccessibilityEnabled"))) {
      result.enabled = *enabled;
    }
  }

  if (depth < DEPTH_LIMIT) {
    objc::Id children = objc::perform(element, objc::selector("accessibilityChildren"));
    if (objc::isArray(children)) {
      std::size_t n = std::min(objc::count(children), CHILD_CAP);
      result.children.reserve(n);
      for (std::size_t i = 0; i < n; ++i) result.children.push_back(node(objc::objectAt(children, i), depth + 1));
    }
  }

  result.role = attr(element, "accessibilityRole");
  result.label = attr(element, "accessibilityLabel");
  result.value = attr(element, "accessibilityValue");
  result.identifier = attr(element, "accessibilityIdentifier");

  if (frame) result.frame = {frame->x, frame->y, frame->width, frame->height};

  objc::Sel actionsSel = objc::selector("accessibilityActionNames");
  if (objc::respondsTo(element, actionsSel)) {
    objc::Id names = objc::perform(element, actionsSel);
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

  objc::Sel sendSel = objc::selector("sendAccessibilityRequestAsync:completionQueue:completionHandler:");
  objc::Imp send = implementation(device, sendSel);
  if (!send) return failed("no-accessibility-api");

  BridgeDelegate delegate(device, send, sendSel);
  objc::setValueForKey(translator, delegate.object(), "bridgeTokenDelegate");

  objc::Ref token = objc::makeString(translation::newUUID());

  objc::Sel frontmostSel = objc::selector("frontmostApplicationWithDisplayId:bridgeDelegateToken:");
  objc::Imp frontmost = implementation(translator, frontmostSel);
  if (!frontmost) return failed("no-frontmost-selector");
  objc::Id translationObject =
      translation::frontmostApplication(frontmost, translator, frontmostSel, DISPLAY_ID, token.get());
  if (!objc::isNSObjectInstance(translationObject)) return failed("no-translation-object");

  objc::setValueForKey(translationObject, token.get(), "bridgeDelegateToken");

  objc::Sel elementSel = objc::selector("macPlatformElementFromTranslation:");
  objc::Imp elementImp = implementation(translator, elementSel);
  if (!elementImp) return failed("no-element-selector");
  objc::Id root = translation::platformElement(elementImp, translator, elementSel, translationObject);
  if (!objc::isNSObjectInstance(root)) return failed("no-root-element");

  AXTree tree;
  if (auto frame = objc::rectValue(frameValue(root))) tree.screen = {frame->width, frame->height};
  tree.root = node(root, 0);
  return emit(tree);
}

}  // namespace glimra::accessibility
