/*
 * Builds Foundation objects and run-time classes for tests. The value builders hand back an
 * objc::Ref that holds its own reference, while the collections take borrowed objc::Id items, so a
 * caller keeps its Refs alive until the call returns. defineClass turns C functions, wrapped by
 * imp(), into the methods of a registered class, which newObject can then instantiate by name.
 */
#pragma once
// Fakes made the Objective-C way: Foundation values built through messages,
// and classes made at run time with methods given as C functions.

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/objc_runtime.h"

namespace glimra::fakes {
namespace objc = platform::objc;

inline objc::Ref newObject(const char* className) { return objc::newObject(objc::lookUpClass(className)); }

inline objc::Ref string(const std::string& s) { return objc::makeString(s); }

inline objc::Ref number(double v) {
  id cls = reinterpret_cast<id>(objc_getClass("NSNumber"));
  // numberWithDouble: returns an object the caller does not own, so it is retained to outlive the
  // autorelease pool. The other convenience constructors below need the same.
  return objc::Ref::retain(objc::fromId(objc::call<id>(cls, sel_registerName("numberWithDouble:"), v)));
}

inline objc::Ref boolean(bool b) {
  id cls = reinterpret_cast<id>(objc_getClass("NSNumber"));
  // The argument's type becomes part of the function type called through, so it has to be BOOL
  // exactly, which is not bool on every Mac architecture.
  return objc::Ref::retain(objc::fromId(objc::call<id>(cls, sel_registerName("numberWithBool:"), static_cast<BOOL>(b))));
}

// Boxed geometry, as NSValue boxes it.
inline objc::Ref rect(double x, double y, double width, double height) {
  id cls = reinterpret_cast<id>(objc_getClass("NSValue"));
  return objc::Ref::retain(
      objc::fromId(objc::call<id>(cls, sel_registerName("valueWithRect:"), objc::RectABI{{x, y}, {width, height}})));
}

inline objc::Ref point(double x, double y) {
  // Passed by value in place of NSPoint, so it must keep the same layout: two doubles, x first.
  struct Point {
    double x, y;
  };
  id cls = reinterpret_cast<id>(objc_getClass("NSValue"));
  return objc::Ref::retain(objc::fromId(objc::call<id>(cls, sel_registerName("valueWithPoint:"), Point{x, y})));
}

// The NSNull singleton.
inline objc::Ref null() {
  return objc::Ref::retain(objc::fromId(objc::call<id>(reinterpret_cast<id>(objc_getClass("NSNull")), sel_registerName("null"))));
}

inline objc::Ref array(const std::vector<objc::Id>& items) {
  objc::Ref a = newObject("NSMutableArray");
  // addObject: raises on nil; use null() for an empty place.
  for (objc::Id item : items) objc::call<void>(objc::toId(a.get()), sel_registerName("addObject:"), objc::toId(item));
  return a;
}

inline objc::Ref dictionary(std::initializer_list<std::pair<const char*, objc::Id>> entries) {
  objc::Ref d = newObject("NSMutableDictionary");
  for (const auto& [key, value] : entries) {
    objc::Ref k = objc::makeString(key);
    // The dictionary copies its key, so k may be released after each turn. A repeated key keeps
    // the last value, and a nil value raises.
    objc::call<void>(objc::toId(d.get()), sel_registerName("setObject:forKey:"), objc::toId(value), objc::toId(k.get()));
  }
  return d;
}

// types is the Objective-C type encoding and must agree with the C function: "@@:" returns an
// object and takes just self and the selector.
struct Method {
  const char* selector;
  objc::Imp imp;
  std::string types;
};

// Registers a subclass of superclassName (NSObject by default) with these
// instance and class methods; gives the existing class if the name is taken.
inline objc::Class defineClass(const char* name, const std::vector<Method>& instanceMethods,
                               const std::vector<Method>& classMethods = {}, const char* superclassName = "NSObject") {
  // The methods passed in are then ignored, so two tests that need different methods need
  // different class names.
  if (auto existing = objc::lookUpClass(name)) return existing;
  objc::Class cls = objc::allocateClass(objc::lookUpClass(superclassName), name);
  for (const auto& m : instanceMethods) objc::addMethod(cls, objc::selector(m.selector), m.imp, m.types.c_str());
  // A class method is an instance method of the metaclass.
  for (const auto& m : classMethods) objc::addMethod(objc::metaclassOf(cls), objc::selector(m.selector), m.imp, m.types.c_str());
  objc::registerClass(cls);
  return cls;
}

// The cast drops the signature, so the compiler cannot check f against the encoding given beside
// it.
template <class F>
objc::Imp imp(F* f) {
  return reinterpret_cast<objc::Imp>(f);
}

}  // namespace glimra::fakes
