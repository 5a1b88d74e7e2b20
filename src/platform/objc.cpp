/*
 * Carries C++ calls over to the Objective-C runtime and Foundation, casting between opaque handles
 * and runtime types at the edge. Ref owns one reference, while a bare Id is borrowed, except from
 * alloc, whose result the caller must account for. Attribute reads by selector or key catch what
 * the object raises and answer nil. A new class is built in a fixed order: allocateClass, then its
 * instance variables and methods, then registerClass.
 */
#include "platform/objc_runtime.h"

#include <type_traits>

#include "platform/host.h"
#include "text/utf8.h"

namespace glimra::platform::objc {
namespace {

// Foundation's NSRange, by layout.
struct NSRange {
  // Passed by value in a message, so the order and width of the fields must stay as Foundation has
  // them.
  NSUInteger location, length;
};

// alloc, then init: a reference the caller owns, or nil.
id allocInit(id cls) { return call<id>(call<id>(cls, sel<"alloc">()), sel<"init">()); }

// A class the runtime can't find matches nothing, so the type tests answer false for it.
bool isKind(Id object, id cls) {
  if (!object || !cls) return false;
  return isYes(call<BOOL>(toId(object), sel<"isKindOfClass:">(), cls));
}

}  // namespace

// For borrowed objects: the reference taken here is the one the destructor gives back.
Ref Ref::retain(Id object) {
  if (object) call<id>(toId(object), sel<"retain">());
  return Ref(object);
}

// For a reference the caller already owns, such as an alloc and init result. Adopting a borrowed
// object would release it once too often.
Ref Ref::adopt(Id object) { return Ref(object); }

Ref::Ref(const Ref& other) : object_(other.object_) {
  if (object_) call<id>(toId(object_), sel<"retain">());
}

Ref::~Ref() {
  if (object_) call<void>(toId(object_), sel<"release">());
}

Id autorelease(const Ref& object) {
  if (!object) return nullptr;
  // The pool will release once and the Ref once, so the pool needs a reference of its own. From a
  // count of 1 this makes 2; the Ref's end leaves 1 for the pool.
  call<id>(toId(object.get()), sel<"retain">());
  return fromId(call<id>(toId(object.get()), sel<"autorelease">()));
}

AutoreleasePool::AutoreleasePool() : pool_(fromId(allocInit(classObject<"NSAutoreleasePool">()))) {}

AutoreleasePool::~AutoreleasePool() {
  // Draining releases what was autoreleased into the pool. Pools stack per thread, so inner ones
  // must end first, on the thread that made them.
  if (pool_) call<void>(toId(pool_), sel<"drain">());
}

Class lookUpClass(const char* name) { return reinterpret_cast<Class>(objc_getClass(name)); }

Sel selector(const char* name) { return fromSel(sel_registerName(name)); }

// Climbs the superclass chain, starting with cls itself, so NSObject counts as derived. A class
// under another root, such as NSProxy, gives false.
bool derivesFromNSObject(Class cls) {
  auto root = classObject<"NSObject">();
  if (!root) return false;
  for (auto c = reinterpret_cast<::Class>(cls); c; c = class_getSuperclass(c)) {
    if (c == reinterpret_cast<::Class>(root)) return true;
  }
  return false;
}

bool isNSObjectInstance(Id object) {
  if (!object) return false;
  auto cls = object_getClass(toId(object));
  // A class object is not an instance: its class is a metaclass.
  if (class_isMetaClass(cls)) return false;
  return derivesFromNSObject(reinterpret_cast<Class>(cls));
}

bool respondsTo(Id object, Sel s) {
  if (!object) return false;
  return isYes(call<BOOL>(toId(object), sel<"respondsToSelector:">(), toSel(s)));
}

Imp implementation(Id object, Sel s) {
  // For an unknown selector methodForSelector: may give a forwarding function instead of null, so
  // the object is asked first.
  if (!respondsTo(object, s)) return nullptr;
  return reinterpret_cast<Imp>(call<IMP>(toId(object), sel<"methodForSelector:">(), toSel(s)));
}

// The result is read as an object pointer, so the selector must name a method that takes no
// arguments and returns an object.
Id perform(Id object, Sel s) {
  if (!object) return nullptr;
  try {
    return fromId(call<id>(toId(object), sel<"performSelector:">(), toSel(s)));
  } catch (...) {
    // An object that does not recognise the selector raises; to the caller
    // that is an attribute it does not have.
    return nullptr;
  }
}

Id alloc(Class cls) { return cls ? perform(reinterpret_cast<Id>(cls), selector("alloc")) : nullptr; }

Ref newObject(Class cls) { return Ref::adopt(fromId(allocInit(reinterpret_cast<id>(cls)))); }

// Builds a key string for each call; repeated reads can keep one and use the overload below.
Id valueForKey(Id object, std::string_view key) {
  if (!object) return nullptr;
  Ref name = makeString(key);
  return valueForKey(object, name.get());
}

Id valueForKey(Id object, Id key) {
  if (!object) return nullptr;
  try {
    // Scalars and structs come back boxed, as NSNumber or NSValue, which is why booleanValue and
    // rectValue unpack objects. An undefined key raises and reads as nil.
    return fromId(call<id>(toId(object), sel<"valueForKey:">(), toId(key)));
  } catch (...) {
    return nullptr;
  }
}

bool setValueForKey(Id object, Id value, std::string_view key) {
  if (!object) return false;
  Ref name = makeString(key);
  try {
    call<void>(toId(object), sel<"setValue:forKey:">(), toId(value), toId(name.get()));
    // True means only that nothing was raised.
    return true;
  } catch (...) {
    return false;
  }
}

bool isString(Id object) { return isKind(object, classObject<"NSString">()); }
bool isArray(Id object) { return isKind(object, classObject<"NSArray">()); }
bool isNumber(Id object) { return isKind(object, classObject<"NSNumber">()); }

// Goes by value, not by how the number was made: an integer 1 is true, while 2 or 0.5 gives
// nullopt.
std::optional<bool> booleanValue(Id object) {
  if (!isNumber(object)) return std::nullopt;
  double v = call<double>(toId(object), sel<"doubleValue">());
  if (v == 0.0) return false;
  if (v == 1.0) return true;
  return std::nullopt;
}

Ref makeString(std::string_view utf8) {
  // Through UTF-16 so that an embedded U+0000 stays and bad bytes become
  // U+FFFD (initWithBytes:length:encoding: of UTF-8 would give nil instead).
  std::u16string chars = text::toUtf16(utf8);
  id cls = classObject<"NSString">();
  id s = call<id>(cls, sel<"alloc">());
  s = host::initString(s, chars);
  return Ref::adopt(fromId(s));
}

std::string text(Id string) {
  if (!isString(string)) return {};
  // Counts UTF-16 units, not characters: a character beyond U+FFFF takes two, and the buffer is
  // sized to match.
  auto length = call<NSUInteger>(toId(string), sel<"length">());
  std::u16string chars(length, u'\0');
  if (length) {
    call<void>(toId(string), sel<"getCharacters:range:">(), reinterpret_cast<unsigned short*>(chars.data()),
               NSRange{0, length});
  }
  return text::fromUtf16(chars);
}

std::string description(Id object) {
  if (!object) return {};
  try {
    return text(fromId(call<id>(toId(object), sel<"description">())));
  } catch (...) {
    return {};
  }
}

std::string localizedDescription(Id error) {
  if (!error) return {};
  if (!respondsTo(error, selector("localizedDescription"))) return description(error);
  try {
    return text(fromId(call<id>(toId(error), sel<"localizedDescription">())));
  } catch (...) {
    return {};
  }
}

// Giving 0 for nil and for non-arrays also lets objectAt refuse them by its index check alone.
std::size_t count(Id array) {
  return isArray(array) ? call<NSUInteger>(toId(array), sel<"count">()) : 0;
}

Id objectAt(Id array, std::size_t index) {
  // objectAtIndex: raises when out of range, so the bound is tested first.
  if (index >= count(array)) return nullptr;
  return fromId(call<id>(toId(array), sel<"objectAtIndex:">(), static_cast<NSUInteger>(index)));
}

std::optional<Rect> rectValue(Id object) {
  // NSNumber is a subclass of NSValue, so numbers have to be ruled out separately.
  if (!isKind(object, classObject<"NSValue">()) || isNumber(object)) return std::nullopt;
  const char* type = call<const char*>(toId(object), sel<"objCType">());
  // NSRect on GNUstep ("{_NSRect=...}") and CGRect on Apple ("{CGRect=...}").
  std::string_view t = type ? type : "";
  // Matches on the struct's name: "{CGRect=" passes, "{CGPoint=dd}" does not.
  if (t.empty() || t.front() != '{' || t.find("Rect=") == std::string_view::npos) return std::nullopt;
  // A struct return: only through an implementation the value really has.
  if (!respondsTo(object, selector("rectValue"))) return std::nullopt;
  try {
    RectABI r = call<RectABI>(toId(object), sel<"rectValue">());
    return Rect{r.origin.x, r.origin.y, r.size.width, r.size.height};
  } catch (...) {
    return std::nullopt;
  }
}

// Gives null when the name is already taken. The class can't be instantiated until registerClass.
Class allocateClass(Class superclass, const char* name) {
  return reinterpret_cast<Class>(objc_allocateClassPair(reinterpret_cast<::Class>(superclass), name, 0));
}

// False when cls itself already has a method for this selector; an inherited one is overridden.
bool addMethod(Class cls, Sel s, Imp imp, const char* types) {
  return isYes(class_addMethod(reinterpret_cast<::Class>(cls), toSel(s), reinterpret_cast<IMP>(imp), types));
}

void registerClass(Class cls) { objc_registerClassPair(reinterpret_cast<::Class>(cls)); }

// Methods added to the metaclass become class methods of cls.
Class metaclassOf(Class cls) {
  return reinterpret_cast<Class>(object_getClass(reinterpret_cast<id>(cls)));
}

// Must run between allocateClass and registerClass, since the layout of instances is fixed at
// registration.
bool addPointerIvar(Class cls, const char* name) {
  // The alignment is given as its base-2 logarithm on both runtimes.
  static_assert(alignof(void*) == 8);
  // 3 because 1 << 3 is the 8-byte alignment asserted above.
  return isYes(class_addIvar(reinterpret_cast<::Class>(cls), name, sizeof(void*), 3, "^v"));
}

namespace {
// Finds inherited variables too. The offset is in bytes from the start of the object, hence the
// char pointer.
void** ivarSlot(Id object, const char* name) {
  if (!object) return nullptr;
  Ivar ivar = class_getInstanceVariable(object_getClass(toId(object)), name);
  if (!ivar) return nullptr;
  return reinterpret_cast<void**>(reinterpret_cast<char*>(object) + ivar_getOffset(ivar));
}
}  // namespace

void* pointerIvar(Id object, const char* name) {
  void** slot = ivarSlot(object, name);
  return slot ? *slot : nullptr;
}

// Stores the bare pointer: nothing is retained and the old value is not released, so ownership is
// up to the caller. Without such a variable nothing happens.
void setPointerIvar(Id object, const char* name, void* value) {
  if (void** slot = ivarSlot(object, name)) *slot = value;
}

// BOOL is bool, signed char or unsigned char depending on the host, and method type strings must
// name the right one.
const char* boolEncoding() {
  if constexpr (std::is_same_v<BOOL, bool>) return "B";
  else if constexpr (std::is_signed_v<BOOL>) return "c";
  else return "C";
}

}  // namespace glimra::platform::objc
