#pragma once
// AccessibilityPlatformTranslation: the translator's operations with their
// exact C types, the device's accessibility request operation, the bridge
// token, and the run-time class of the translator's token delegate.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch.h"
#include "platform/objc.h"

namespace glimra::platform::translation {

// The framework's absolute path (below the build's system root, which is
// empty on macOS).
std::string libraryPath();

// frontmostApplicationWithDisplayId:bridgeDelegateToken: through its
// implementation, as id (*)(id, SEL, unsigned int, id): the display id is a
// CGDirectDisplayID, a 32-bit unsigned integer on Apple's side. nil when the
// receiver is nil or the call raises.
objc::Id frontmostApplication(objc::Imp imp, objc::Id translator, objc::Sel sel, std::uint32_t displayId,
                              objc::Id token);

// macPlatformElementFromTranslation: through its implementation, as
// id (*)(id, SEL, id). nil when the receiver is nil or the call raises.
objc::Id platformElement(objc::Imp imp, objc::Id translator, objc::Sel sel, objc::Id translation);

// The device's completion: a response object or nil.
using RequestCompletion = void (^)(objc::Id response);

// sendAccessibilityRequestAsync:completionQueue:completionHandler: through
// send, as void (*)(id, SEL, id, dispatch_queue_t, void (^)(id)). The device
// copies the block if it keeps it. False when the device is nil or the call
// raised (the completion may then never come).
bool sendRequest(objc::Imp send, objc::Id device, objc::Sel sel, objc::Id request, const dispatch::Queue& queue,
                 RequestCompletion completion);

// A new random UUID (version 4) in canonical upper-case form: 36 characters,
// hexadecimal groups of 8, 4, 4, 4 and 12 separated by hyphens.
std::string newUUID();

// The token delegate's three operations, answered by the logic. Each is
// called on the translator's thread with the capture's token.
class TokenDelegate {
 public:
  virtual ~TokenDelegate() = default;
  // accessibilityTranslationConvertPlatformFrameToSystem:withToken:
  virtual objc::Rect convert(objc::Rect frame, objc::Id token) = 0;
  // accessibilityTranslationRootParentWithToken:
  virtual objc::Id rootParent(objc::Id token) = 0;
  // accessibilityTranslationDelegateBridgeCallbackWithToken: a request
  // handler, returned as the method returns it (not owned by the caller).
  virtual objc::Id callback(objc::Id token) = 0;
};

// A new instance of the token-delegate class: an NSObject subclass made at
// run time with the three methods (conforming to AXPTokenDelegate where the
// runtime can make protocols: Apple's can, GCC's cannot). The instance owns
// the operations and deletes them when it is deallocated.
objc::Ref makeTokenDelegate(std::unique_ptr<TokenDelegate> operations);

}  // namespace glimra::platform::translation
