// The Linux host: GCC's Objective-C runtime, GNUstep Base and the sanitizer
// runtimes of LLVM (host.h says what lives here).
#include "platform/host.h"

#include <glimra/sanitizers.h>
#include <sanitizer/lsan_interface.h>

#include <bit>
#include <cstdio>

#include "platform/blocks.h"
#include "platform/process.h"

namespace glimra::platform {

const char* objc::rectEncoding() { return "{_NSRect={_NSPoint=dd}{_NSSize=dd}}"; }

id host::initString(id allocated, const std::u16string& chars) {
  // GNUstep reads a leading U+FEFF or U+FFFE of -initWithCharacters:length:
  // as a byte-order mark: it drops the one and byte-swaps the whole text by
  // the other. UTF-16 bytes in a stated byte order have no mark, so both
  // stay characters of the text, as Apple's constructor keeps them.
  constexpr objc::NSUInteger utf16Native =
      std::endian::native == std::endian::little ? 0x94000100 /* NSUTF16LittleEndianStringEncoding */
                                                 : 0x90000100 /* NSUTF16BigEndianStringEncoding */;
  return objc::call<id>(allocated, objc::sel<"initWithBytes:length:encoding:">(),
                        static_cast<const void*>(chars.data()),
                        static_cast<objc::NSUInteger>(chars.size() * sizeof(char16_t)), utf16Native);
}

const char* host::blockEncoding() { return "@"; }

// No objc_allocateProtocol in GCC's runtime: the class goes without.
void host::adoptProtocol(::Class, const char*, const std::vector<ProtocolMethod>&) {}

namespace {

constexpr const char* HELD_BLOCK = "heldBlock";

void holderDealloc(id self, SEL cmd) {
  blocks::releaseRaw(objc::pointerIvar(objc::fromId(self), HELD_BLOCK));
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

// Blocks are not objects on GCC's runtime: a small holder object in the pool
// releases the block instead.
objc::Id blocks::autoreleaseRaw(const void* heapBlock) {
  if (!heapBlock) return nullptr;
  objc::Ref holder = objc::newObject(holderClass());
  objc::setPointerIvar(holder.get(), HELD_BLOCK, const_cast<void*>(heapBlock));
  objc::autorelease(holder);
  return reinterpret_cast<objc::Id>(const_cast<void*>(heapBlock));
}

id host::bundleForClass(::Class cls) {
  id receiver = reinterpret_cast<id>(cls);
  if (!objc::respondsTo(objc::fromId(receiver), objc::selector("virtualBundle"))) return nullptr;
  return objc::call<id>(receiver, objc::sel<"virtualBundle">());
}

void process::checkLeaks() {
  if constexpr (sanitizers::leaks) {
    // The finished work's frames below still hold its pointers.
    sanitizers::clearDeadFrames();
    // A failed check ends the process at once: what the command printed
    // goes out first.
    std::fflush(nullptr);
    __lsan_do_leak_check();
  }
}

}  // namespace glimra::platform
