/*
 * Wraps the accessibility translator in plain C++ calls and supplies the delegate object it calls
 * back into. The calls to the translator go through the method's implementation, cast to its exact
 * C type, and turn a raise into nil. In the other direction, a class built once at run time
 * forwards its methods to a TokenDelegate whose pointer sits in an instance variable. The pointer
 * is attached after the object is made and deleted in dealloc, so the Objective-C reference count
 * decides how long the C++ object lives.
 */
#include "platform/translation.h"

#include <cstdio>

#include "platform/host.h"
#include "platform/objc_runtime.h"
#include "platform/process.h"

namespace glimra::platform::translation {
namespace {

using objc::RectABI;

// The exact C types of the translator's two methods, called through their
// implementations.
using FrontmostFunction = id (*)(id, SEL, unsigned int, id);
using ElementFunction = id (*)(id, SEL, id);

// Each selector name serves both the method and its protocol entry, which must agree.
constexpr const char* CONVERT_SELECTOR = "accessibilityTranslationConvertPlatformFrameToSystem:withToken:";
constexpr const char* ROOT_PARENT_SELECTOR = "accessibilityTranslationRootParentWithToken:";
constexpr const char* CALLBACK_SELECTOR = "accessibilityTranslationDelegateBridgeCallbackWithToken:";
constexpr const char* OPERATIONS_IVAR = "glimraOperations";

// Null until makeTokenDelegate has stored the pointer, since a new instance's variables start
// zeroed; the three method bodies therefore test it before use.
TokenDelegate* operationsOf(id self) {
  return static_cast<TokenDelegate*>(objc::pointerIvar(objc::fromId(self), OPERATIONS_IVAR));
}

// The signature must match the encoding from convertTypes(), as the rectangle travels by value.
// With no operations attached the frame comes back unchanged.
RectABI convertImp(id self, SEL, RectABI frame, id token) {
  TokenDelegate* operations = operationsOf(self);
  if (!operations) return frame;
  objc::Rect r = operations->convert({frame.origin.x, frame.origin.y, frame.size.width, frame.size.height},
                                     objc::fromId(token));
  return {{r.x, r.y}, {r.width, r.height}};
}

id rootParentImp(id self, SEL, id token) {
  TokenDelegate* operations = operationsOf(self);
  return operations ? objc::toId(operations->rootParent(objc::fromId(token))) : nullptr;
}

id callbackImp(id self, SEL, id token) {
  TokenDelegate* operations = operationsOf(self);
  return operations ? objc::toId(operations->callback(objc::fromId(token))) : nullptr;
}

// The operations go first, while self is still a valid object: NSObject's dealloc frees the
// instance, so nothing may touch self after it. Calling that implementation directly does the work
// of [super dealloc], which plain C++ cannot write.
void deallocImp(id self, SEL cmd) {
  delete operationsOf(self);
  objc::setPointerIvar(objc::fromId(self), OPERATIONS_IVAR, nullptr);
  IMP superDealloc = class_getMethodImplementation(objc_getClass("NSObject"), cmd);
  reinterpret_cast<void (*)(id, SEL)>(superDealloc)(self, cmd);
}

// The callback method returns a block.
std::string callbackTypes() { return std::string(host::blockEncoding()) + "@:@"; }

// Result, self, selector, then the two arguments: with R for the rectangle's encoding this gives
// R@:R@.
std::string convertTypes() {
  std::string rect = objc::rectEncoding();
  return rect + "@:" + rect + "@";
}

// The static initialiser runs once even when several threads arrive together, so the class name is
// claimed one time. The instance variable has to be added before registerClass: the runtime
// refuses new ones afterwards.
objc::Class delegateClass() {
  static objc::Class cls = [] {
    objc::Class c = objc::allocateClass(objc::lookUpClass("NSObject"), "GlimraBridgeDelegate");
    objc::addPointerIvar(c, OPERATIONS_IVAR);
    std::string convert = convertTypes(), callback = callbackTypes();
    objc::addMethod(c, objc::selector(CONVERT_SELECTOR), reinterpret_cast<objc::Imp>(convertImp), convert.c_str());
    objc::addMethod(c, objc::selector(ROOT_PARENT_SELECTOR), reinterpret_cast<objc::Imp>(rootParentImp), "@@:@");
    objc::addMethod(c, objc::selector(CALLBACK_SELECTOR), reinterpret_cast<objc::Imp>(callbackImp), callback.c_str());
    objc::addMethod(c, objc::selector("dealloc"), reinterpret_cast<objc::Imp>(deallocImp), "v@:");
    // AXPTokenDelegate, with the three required instance methods.
    host::adoptProtocol(reinterpret_cast<::Class>(c), "AXPTokenDelegate",
                        {{sel_registerName(CONVERT_SELECTOR), convert.c_str()},
                         {sel_registerName(ROOT_PARENT_SELECTOR), "@@:@"},
                         {sel_registerName(CALLBACK_SELECTOR), callback.c_str()}});
    objc::registerClass(c);
    return c;
  }();
  return cls;
}

}  // namespace

std::string libraryPath() {
  return process::systemPath(
      "/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework/AccessibilityPlatformTranslation");
}

objc::Id sharedTranslator() {
  objc::Class cls = objc::lookUpClass("AXPTranslator");
  // Tested before any message is sent: perform first asks respondsToSelector:, which a class
  // outside NSObject's tree need not answer.
  if (!cls || !objc::derivesFromNSObject(cls)) return nullptr;
  objc::Id translator = objc::perform(reinterpret_cast<objc::Id>(cls), objc::selector("sharedInstance"));
  return objc::isNSObjectInstance(translator) ? translator : nullptr;
}

void setTokenDelegate(objc::Id translator, objc::Id delegate) {
  objc::setValueForKey(translator, delegate, "bridgeTokenDelegate");
}

std::optional<objc::Id> frontmostApplication(objc::Id translator, std::uint32_t displayId, objc::Id token) {
  objc::Sel sel = objc::selector("frontmostApplicationWithDisplayId:bridgeDelegateToken:");
  objc::Imp imp = objc::implementation(translator, sel);
  if (!imp) return std::nullopt;
  try {
    auto frontmost = reinterpret_cast<FrontmostFunction>(imp);
    return objc::fromId(frontmost(objc::toId(translator), objc::toSel(sel), displayId, objc::toId(token)));
  } catch (...) {
    return objc::Id{};  // implemented, but the call raised: nil
  }
}

std::optional<objc::Id> platformElement(objc::Id translator, objc::Id translation) {
  objc::Sel sel = objc::selector("macPlatformElementFromTranslation:");
  objc::Imp imp = objc::implementation(translator, sel);
  if (!imp) return std::nullopt;
  try {
    auto element = reinterpret_cast<ElementFunction>(imp);
    return objc::fromId(element(objc::toId(translator), objc::toSel(sel), objc::toId(translation)));
  } catch (...) {
    // A filled optional holding nil, so that a raise stays distinct from the empty optional above.
    return objc::Id{};
  }
}

void setBridgeToken(objc::Id translation, objc::Id token) {
  objc::setValueForKey(translation, token, "bridgeDelegateToken");
}

std::string newUUID() {
  objc::Ref uuid = objc::newObject(objc::lookUpClass("NSUUID"));
  unsigned char bytes[16] = {};
  objc::call<void>(objc::toId(uuid.get()), objc::sel<"getUUIDBytes:">(), bytes);
  // Apple's NSUUID already is version 4; GNUstep's leaves these bits random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, the UUID variant: 0xFF is masked to 0x3F, then becomes 0xBF. The
  // line above sets the version digit the same way, 0xAB becoming 0x4B.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return std::string(out, 36);
}

objc::Ref makeTokenDelegate(std::unique_ptr<TokenDelegate> operations) {
  objc::Ref object = objc::newObject(delegateClass());
  if (!object) return {};
  // Released only after the null test: if no object was made, the unique_ptr still owns the
  // operations and deletes them.
  objc::setPointerIvar(object.get(), OPERATIONS_IVAR, operations.release());
  return object;
}

}  // namespace glimra::platform::translation
