#include "platform/blocks.h"

#include <Block.h>

#include "platform/objc_runtime.h"

namespace glimra::platform::blocks {

const void* copyRaw(const void* block) { return block ? _Block_copy(block) : nullptr; }

void releaseRaw(const void* block) {
  if (block) _Block_release(block);
}

#if defined(__GNU_LIBOBJC__)
namespace {

constexpr const char* HELD_BLOCK = "heldBlock";

void holderDealloc(id self, SEL cmd) {
  releaseRaw(objc::pointerIvar(objc::fromId(self), HELD_BLOCK));
  auto superDealloc = class_getMethodImplementation(objc_getClass("NSObject"), cmd);
  reinterpret_cast<void (*)(id, SEL)>(superDealloc)(self, cmd);
}

// NSObject subclass whose instances own one block reference.
objc::Class holderClass() {
  static objc::Class cls = [] {
    objc::Class c = objc::allocateClass(objc::lookUpClass("NSObject"), "GlimraBlockHolder");
    objc::addPointerIvar(c, HELD_BLOCK);
    objc::addMethod(c, objc::selector("dealloc"), reinterpret_cast<objc::Imp>(holderDealloc), "v@:");
    objc::registerClass(c);
    return c;
  }();
  return cls;
}

}  // namespace

objc::Id autoreleaseRaw(const void* heapBlock) {
  if (!heapBlock) return nullptr;
  objc::Id holder = objc::fromId(objc::call<id>(objc::toId(objc::alloc(holderClass())), sel_registerName("init")));
  objc::setPointerIvar(holder, HELD_BLOCK, const_cast<void*>(heapBlock));
  objc::call<id>(objc::toId(holder), sel_registerName("autorelease"));
  return reinterpret_cast<objc::Id>(const_cast<void*>(heapBlock));
}
#else
objc::Id autoreleaseRaw(const void* heapBlock) {
  if (!heapBlock) return nullptr;
  id block = reinterpret_cast<id>(const_cast<void*>(heapBlock));
  return objc::fromId(objc::call<id>(block, sel_registerName("autorelease")));
}
#endif

}  // namespace glimra::platform::blocks
