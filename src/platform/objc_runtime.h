#pragma once
// Platform-internal: the runtime's own headers and a typed message call.
// Only src/platform/*.cpp include this.

// First: our opaque types are declared before the runtime's headers.
#include "platform/objc.h"

#include <objc/objc.h>
#include <objc/runtime.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace glimra::platform::objc {

// Foundation's NSUInteger, by layout (we include no Foundation header):
// unsigned long on every 64-bit host.
using NSUInteger = unsigned long;

inline id toId(Id object) { return reinterpret_cast<id>(object); }
inline Id fromId(id object) { return reinterpret_cast<Id>(object); }
inline SEL toSel(Sel sel) { return reinterpret_cast<SEL>(const_cast<objc_selector*>(sel)); }
inline Sel fromSel(SEL sel) { return reinterpret_cast<Sel>(sel); }

// Sends sel to receiver by calling its implementation as a C function of the
// exact type R (*)(id, SEL, Args...): never a variadic objc_msgSend, so that
// struct returns and BOOL arguments follow each ABI. A direct call has no nil
// safety of its own: a nil receiver gets no call and gives a zero result, as
// a message to nil does. A struct-returning selector must be one the receiver
// responds to (x86_64's forwarding function breaks a struct return).
// No argument may be a bare nullptr (Apple's nil is one in C++): it would
// deduce std::nullptr_t, a type no method takes. Pass a typed null instead.
template <class... Args>
inline constexpr bool noBareNull = (!std::is_null_pointer_v<Args> && ...);

template <class R, class... Args>
  requires noBareNull<Args...>
R call(id receiver, SEL sel, Args... args) {
  if (!receiver) {
    if constexpr (std::is_void_v<R>) return;
    else return R{};
  }
  IMP imp = class_getMethodImplementation(object_getClass(receiver), sel);
  return reinterpret_cast<R (*)(id, SEL, Args...)>(imp)(receiver, sel, args...);
}

inline bool isYes(BOOL value) { return value != 0; }

// A name as a template argument, so that each selector and class is looked
// up once (the runtime's lookups take a lock and hash the name).
template <std::size_t N>
struct Name {
  constexpr Name(const char (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N];
};

template <Name name>
SEL sel() {
  static SEL s = sel_registerName(name.chars);
  return s;
}

// Foundation's classes, which are there from the start and never go.
template <Name name>
id classObject() {
  static id c = reinterpret_cast<id>(objc_getClass(name.chars));
  return c;
}

// NSRect on GNUstep, CGRect on Apple: two pairs of doubles, passed and
// returned by value (encoded as rectEncoding()). One type for every call, so
// that a typed call and the implementation it reaches agree exactly.
struct RectABI {
  struct {
    double x, y;
  } origin;
  struct {
    double width, height;
  } size;
};

}  // namespace glimra::platform::objc
