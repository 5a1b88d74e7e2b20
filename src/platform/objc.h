#pragma once
// The Objective-C runtime in the words the logic uses. Objects are opaque
// here; the calls with their exact C function types live in objc.cpp and the
// other platform files (see objc_runtime.h), so the logic never sees a
// system header.

// Our opaque declarations come before the runtime's own headers: Apple's
// marks struct objc_class unavailable outside Objective-C, and naming it
// after that definition warns.
#if defined(_OBJC_OBJC_H_) || defined(_OBJC_RUNTIME_H) || defined(__objc_INCLUDE_GNU) || \
    defined(__objc_runtime_INCLUDE_GNU)
#error "include platform/objc.h before the Objective-C runtime's headers"
#endif

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct objc_object;
struct objc_class;
struct objc_selector;

namespace glimra::platform::objc {

using Id = objc_object*;        // a borrowed reference
using Class = objc_class*;
using Sel = const objc_selector*;
using Imp = void (*)();         // a code address, cast to its exact type before a call

// Owning (strong) reference: retains on copy, releases on destruction.
class Ref {
 public:
  Ref() = default;
  static Ref retain(Id object);  // takes a new reference to a borrowed object
  static Ref adopt(Id object);   // takes over a reference the caller owns (alloc/init, new, copy)
  Ref(const Ref& other);
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref();
  Id get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit Ref(Id object) : object_(object) {}
  Id object_ = nullptr;
};

// Hands a new reference to the current autorelease pool and gives the object
// borrowed: how a method or block returns an object it does not keep.
Id autorelease(const Ref& object);

// One autorelease pool for the scope, through NSAutoreleasePool's messages
// (neither runtime offers a public push/pop that both have).
class AutoreleasePool {
 public:
  AutoreleasePool();
  ~AutoreleasePool();
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  Id pool_;
};

// Classes and selectors by name.
Class lookUpClass(const char* name);  // objc_getClass; nullptr when unknown
Sel selector(const char* name);       // NSSelectorFromString
bool derivesFromNSObject(Class cls);  // cls is NSObject or one of its subclasses
bool isNSObjectInstance(Id object);   // non-nil and its class derives from NSObject

// Messages. Every one checks its receiver for nil first (a direct call of
// an implementation has no nil safety) and gives nil / false / null then.
bool respondsTo(Id object, Sel sel);     // respondsToSelector:
// The object's implementation of sel, to be called directly with its exact
// C type: respondsToSelector:, then methodForSelector:. Null when the object
// does not respond: methodForSelector: never gives null itself, it hands out
// the forwarding function, which raises when called and breaks a struct
// return on x86_64.
Imp implementation(Id object, Sel sel);
Id perform(Id object, Sel sel);          // performSelector: (no argument, object result)
Id alloc(Class cls);                     // "alloc" through performSelector:
Ref newObject(Class cls);                // alloc, then init; empty for a null class or a nil init

// Key-value coding. A read or write that raises (an undefined key) is caught
// here: the read gives nil, the write does nothing and returns false.
Id valueForKey(Id object, std::string_view key);
Id valueForKey(Id object, Id key);  // key: a string made once for many reads
bool setValueForKey(Id object, Id value, std::string_view key);

// Kind tests.
bool isString(Id object);
bool isArray(Id object);
bool isNumber(Id object);
// A boolean is a number whose value is exactly 0 or 1, whatever its class
// (Apple boxes BOOL getters as CFBoolean or char numbers, GNUstep as int).
std::optional<bool> booleanValue(Id object);

// Texts, whole: an embedded U+0000 is kept, and bad UTF-8 or UTF-16 reads
// as U+FFFD.
Ref makeString(std::string_view utf8);
std::string text(Id string);             // "" for nil or a non-string
std::string description(Id object);      // the platform's own printing of the object
std::string localizedDescription(Id error);

// Arrays.
std::size_t count(Id array);
Id objectAt(Id array, std::size_t index);

// Boxed rectangles (NSValue holding an NSRect / CGRect).
struct Rect {
  double x, y, width, height;
};
std::optional<Rect> rectValue(Id object);  // nothing unless object boxes a rectangle

// Classes made at run time (fakes in tests, the bridge delegate).
Class allocateClass(Class superclass, const char* name);  // nullptr if the name is taken
bool addMethod(Class cls, Sel sel, Imp imp, const char* types);
void registerClass(Class cls);
Class metaclassOf(Class cls);
// Per-instance C++ state of a class made at run time: an instance variable
// of pointer size, added before the class is registered.
bool addPointerIvar(Class cls, const char* name);
void* pointerIvar(Id object, const char* name);
void setPointerIvar(Id object, const char* name, void* value);
// The type encoding of BOOL on this host ("B", "c" or "C").
const char* boolEncoding();
// The type encoding of a rectangle passed by value: CGRect on Apple's
// runtime, NSRect on GNUstep's.
const char* rectEncoding();

}  // namespace glimra::platform::objc
