// The macOS host: Apple's Objective-C runtime and Foundation (host.h says
// what lives here). Built on macOS only.
#include "platform/host.h"

#include "platform/blocks.h"
#include "platform/process.h"

namespace glimra::platform {

const char* objc::rectEncoding() { return "{CGRect={CGPoint=dd}{CGSize=dd}}"; }

// Apple's -initWithCharacters:length: keeps a leading U+FEFF or U+FFFE as a
// character of the text.
id host::initString(id allocated, const std::u16string& chars) {
  return objc::call<id>(allocated, objc::sel<"initWithCharacters:length:">(),
                        reinterpret_cast<const unsigned short*>(chars.data()),
                        static_cast<objc::NSUInteger>(chars.size()));
}

// A block-returning method is encoded "@?" by Apple's compilers.
const char* host::blockEncoding() { return "@?"; }

namespace {

// The protocol of this name: the framework's own if it has one, else made
// here with these required instance methods.
Protocol* protocolNamed(const char* name, const std::vector<host::ProtocolMethod>& methods) {
  if (Protocol* existing = objc_getProtocol(name)) return existing;
  Protocol* p = objc_allocateProtocol(name);
  // Taken meanwhile: someone else made and registered it.
  if (!p) return objc_getProtocol(name);
  for (const host::ProtocolMethod& method : methods) {
    protocol_addMethodDescription(p, method.selector, method.types, YES, YES);
  }
  objc_registerProtocol(p);
  return p;
}

}  // namespace

void host::adoptProtocol(::Class cls, const char* name, const std::vector<ProtocolMethod>& methods) {
  if (Protocol* p = protocolNamed(name, methods)) class_addProtocol(cls, p);
}

// Blocks are objects on Apple's runtime: the pool takes the reference itself.
objc::Id blocks::autoreleaseRaw(const void* heapBlock) {
  if (!heapBlock) return nullptr;
  id block = reinterpret_cast<id>(const_cast<void*>(heapBlock));
  return objc::fromId(objc::call<id>(block, objc::sel<"autorelease">()));
}

// Apple's AddressSanitizer has no leak detection: nothing to check.
id host::bundleForClass(::Class cls) {
  return objc::call<id>(objc::classObject<"NSBundle">(), objc::sel<"bundleForClass:">(), cls);
}

void process::checkLeaks() {}

}  // namespace glimra::platform
