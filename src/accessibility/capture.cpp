/*
 * Captures the accessibility tree of a device's frontmost application, as a tree or as its JSON
 * document. The translator library is opened first, then a delegate that carries the translator's
 * requests to the device is installed, and only then is the application asked for and its root
 * element walked recursively. Each step needs the result of the one before, so the first that
 * fails ends the capture with an error reason in place of a root.
 */
#include "accessibility/capture.h"

#include <optional>
#include <vector>

#include "accessibility/bridge.h"
#include "accessibility/capture_internal.h"
#include "accessibility/tree.h"
#include "platform/coresimulator.h"
#include "platform/element.h"
#include "platform/loader.h"
#include "platform/translation.h"

namespace glimra::accessibility {
namespace {
namespace coresimulator = platform::coresimulator;
namespace element = platform::element;
namespace objc = platform::objc;
namespace translation = platform::translation;

constexpr std::uint32_t DISPLAY_ID = 0;

AXTree failed(const char* reason) {
  AXTree tree;
  tree.error = reason;
  return tree;
}

}  // namespace

AXNode node(objc::Id e, std::int64_t depth) {
  // The translator's answers for this element go when its node is done, so
  // a large tree holds no more of them than one path from the root needs.
  objc::AutoreleasePool pool;
  AXNode result;

  std::optional<objc::Rect> frame = element::frame(e);
  if (auto enabled = element::enabled(e)) result.enabled = *enabled;

  // An element at the limit still gets its own node, but its children are not asked for.
  if (depth < DEPTH_LIMIT) {
    std::vector<objc::Ref> children = element::children(e, CHILD_CAP);
    result.children.reserve(children.size());
    // The vector's owning references keep each child alive while its own call fills and drains a
    // pool.
    for (const objc::Ref& child : children) result.children.push_back(node(child.get(), depth + 1));
  }

  result.role = element::role(e);
  result.label = element::label(e);
  result.value = element::value(e);
  result.identifier = element::identifier(e);

  // An element that reports no frame keeps the default list, not four zeros.
  if (frame) result.frame = {frame->x, frame->y, frame->width, frame->height};

  result.actions = element::actions(e);
  return result;
}

AXTree captureTree(objc::Id device) { return captureTree(device, translation::libraryPath()); }

std::string accessibilityTreeJSON(objc::Id device) { return emit(captureTree(device)); }

std::string accessibilityTreeJSON(objc::Id device, const std::string& libraryPath) {
  return emit(captureTree(device, libraryPath));
}

AXTree captureTree(objc::Id device, const std::string& libraryPath) {
  // Declared first and so drained last, after the token and the delegate handle have let go.
  objc::AutoreleasePool pool;

  if (!platform::loader::open(libraryPath)) return failed("no-accessibility-framework");
  objc::Id translator = translation::sharedTranslator();
  if (!translator) return failed("no-accessibility-framework");

  objc::Sel sendSel = coresimulator::requestSelector();
  objc::Imp send = objc::implementation(device, sendSel);
  // BridgeDelegate requires a device that responds to sendSel, which this establishes.
  if (!send) return failed("no-accessibility-api");

  // The handle holds its reference until the return, so the delegate outlasts the whole walk.
  BridgeDelegate delegate(device, send, sendSel);
  translation::setTokenDelegate(translator, delegate.object());

  objc::Ref token = objc::makeString(translation::newUUID());

  std::optional<objc::Id> translationObject = translation::frontmostApplication(translator, DISPLAY_ID, token.get());
  // An empty optional and a value that is no object are separate failures with separate reasons.
  if (!translationObject) return failed("no-frontmost-selector");
  if (!objc::isNSObjectInstance(*translationObject)) return failed("no-translation-object");

  translation::setBridgeToken(*translationObject, token.get());

  std::optional<objc::Id> root = translation::platformElement(translator, *translationObject);
  if (!root) return failed("no-element-selector");
  if (!objc::isNSObjectInstance(*root)) return failed("no-root-element");

  AXTree tree;
  // Only the size is kept: a root frame of {0, 0, 390, 844} gives a screen of {390, 844}.
  if (auto frame = element::frame(*root)) tree.screen = {frame->width, frame->height};
  tree.root = node(*root, 0);
  return tree;
}

}  // namespace glimra::accessibility
