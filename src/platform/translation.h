#pragma once
// AccessibilityPlatformTranslation: the translator's operations with their
// exact C types, the bridge token, and the run-time class of the
// translator's token delegate.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/objc.h"

namespace glimra::platform::translation {

// The framework's absolute path (below the build's system root, which is
// empty on macOS).
std::string libraryPath();

// The shared translator: the class "AXPTranslator", looked up by name, sent
// sharedInstance. nil when the class is missing or does not derive from
// NSObject, or the answer is no NSObject instance (a raise reads as nil).
objc::Id sharedTranslator();

// Installs the token delegate through which the translator reaches the
// device: its "bridgeTokenDelegate", written by key.
void setTokenDelegate(objc::Id translator, objc::Id delegate);

// The translator's two calls, each through the translator's implementation
// of its method. Nothing when the translator has no implementation of it;
// otherwise the call's result, nil when the call gave nil or raised.
//
// frontmostApplicationWithDisplayId:bridgeDelegateToken:, as
// id (*)(id, SEL, unsigned int, id): the display id is a CGDirectDisplayID,
// a 32-bit unsigned integer on Apple's side.
std::optional<objc::Id> frontmostApplication(objc::Id translator, std::uint32_t displayId, objc::Id token);
// macPlatformElementFromTranslation:, as id (*)(id, SEL, id).
std::optional<objc::Id> platformElement(objc::Id translator, objc::Id translation);

// Gives the translation the token of its capture: its
// "bridgeDelegateToken", written by key.
void setBridgeToken(objc::Id translation, objc::Id token);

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
