// The walk and attribute rules of the capture against fake elements that
// record every read, and against elements whose getters return a real
// rectangle and a real BOOL, boxed by the host's own key-value coding. Needs
// no fixture library: it runs on every host.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "accessibility/capture.h"
#include "unit/objc_fakes.h"

namespace glimra::accessibility {
namespace {
namespace objc = platform::objc;

const std::vector<std::string> ATTRIBUTES = {
    "accessibilityFrame", "isAccessibilityEnabled",  "accessibilityChildren",    "accessibilityRole",
    "accessibilityLabel", "accessibilityValue",      "accessibilityIdentifier",  "accessibilityActionNames",
};

// ---------------------------------------------------------------------------
// Fake elements. Each has a name and a set of attributes with their values;
// it responds only to the attribute messages it has, raises for the others
// as the platform does, and records every message and key-value read.

struct ElementState {
  std::string name;
  std::map<std::string, objc::Ref> attributes;
};

std::vector<std::string> gReads;

ElementState& stateOf(id self) { return *static_cast<ElementState*>(objc::pointerIvar(objc::fromId(self), "state")); }

id superCall(id self, SEL sel, id arg) {
  IMP imp = class_getMethodImplementation(objc_getClass("NSObject"), sel);
  return reinterpret_cast<id (*)(id, SEL, id)>(imp)(self, sel, arg);
}

BOOL elementResponds(id self, SEL, SEL sel) {
  std::string name = sel_getName(sel);
  for (const auto& a : ATTRIBUTES) {
    if (a == name) return stateOf(self).attributes.count(name) ? YES : NO;
  }
  IMP imp = class_getMethodImplementation(objc_getClass("NSObject"), sel_registerName("respondsToSelector:"));
  return reinterpret_cast<BOOL (*)(id, SEL, SEL)>(imp)(self, sel_registerName("respondsToSelector:"), sel);
}

id elementValueForKey(id self, SEL, id key) {
  ElementState& s = stateOf(self);
  std::string name = objc::text(objc::fromId(key));
  gReads.push_back(s.name + " kvc " + name);
  auto it = s.attributes.find(name);
  if (it == s.attributes.end()) return superCall(self, sel_registerName("valueForUndefinedKey:"), key);
  return objc::toId(it->second.get());
}

id elementAttribute(id self, SEL cmd) {
  ElementState& s = stateOf(self);
  std::string name = sel_getName(cmd);
  gReads.push_back(s.name + " msg " + name);
  auto it = s.attributes.find(name);
  if (it == s.attributes.end()) {
    objc::call<void>(self, sel_registerName("doesNotRecognizeSelector:"), cmd);
    return nil;
  }
  return objc::toId(it->second.get());
}

objc::Class elementClass() {
  static objc::Class cls = [] {
    objc::Class c = objc::allocateClass(objc::lookUpClass("NSObject"), "CaptureTestElement");
    objc::addPointerIvar(c, "state");
    objc::addMethod(c, objc::selector("respondsToSelector:"), fakes::imp(elementResponds),
                    (std::string(objc::boolEncoding()) + "@::").c_str());
    objc::addMethod(c, objc::selector("valueForKey:"), fakes::imp(elementValueForKey), "@@:@");
    for (const auto& a : ATTRIBUTES) objc::addMethod(c, objc::selector(a.c_str()), fakes::imp(elementAttribute), "@@:");
    objc::registerClass(c);
    return c;
  }();
  return cls;
}

id rawValueOf(id self, SEL) { return objc::toId(static_cast<objc::Ref*>(objc::pointerIvar(objc::fromId(self), "raw"))->get()); }

objc::Class rawValueClass() {
  static objc::Class cls = [] {
    objc::Class c = objc::allocateClass(objc::lookUpClass("NSObject"), "CaptureTestRawValue");
    objc::addPointerIvar(c, "raw");
    objc::addMethod(c, objc::selector("rawValue"), fakes::imp(rawValueOf), "@@:");
    objc::registerClass(c);
    return c;
  }();
  return cls;
}

// An element as the platform makes them: getters that return a rectangle
// (CGRect on Apple, NSRect on GNUstep) and a BOOL by value. Key-value coding
// boxes them the host's own way: Apple's as an NSValue of a CGRect and a
// CFBoolean or char number, GNUstep's as an NSValue of an NSRect and an
// unsigned char number.
struct TypedState {
  objc::RectABI frame;
  BOOL enabled;
};

TypedState& typedStateOf(id self) { return *static_cast<TypedState*>(objc::pointerIvar(objc::fromId(self), "state")); }
objc::RectABI typedFrame(id self, SEL) { return typedStateOf(self).frame; }
BOOL typedEnabled(id self, SEL) { return typedStateOf(self).enabled; }

objc::Class typedElementClass() {
  static objc::Class cls = [] {
    objc::Class c = objc::allocateClass(objc::lookUpClass("NSObject"), "CaptureTestTypedElement");
    objc::addPointerIvar(c, "state");
    objc::addMethod(c, objc::selector("accessibilityFrame"), fakes::imp(typedFrame),
                    (std::string(objc::rectEncoding()) + "@:").c_str());
    objc::addMethod(c, objc::selector("isAccessibilityEnabled"), fakes::imp(typedEnabled),
                    (std::string(objc::boolEncoding()) + "@:").c_str());
    objc::registerClass(c);
    return c;
  }();
  return cls;
}

struct Rect4 {
  double x, y, width, height;
};
struct Point2 {
  double x, y;
};

// Builds fake elements and values and keeps them alive for one test.
class Walk : public ::testing::Test {
 protected:
  void SetUp() override { gReads.clear(); }

  objc::Id element(const std::string& name, std::map<std::string, objc::Ref> attributes = {}) {
    states.push_back(std::make_unique<ElementState>(ElementState{name, std::move(attributes)}));
    objc::Ref e = objc::Ref::adopt(
        objc::fromId(objc::call<id>(objc::toId(objc::alloc(elementClass())), sel_registerName("init"))));
    objc::setPointerIvar(e.get(), "state", states.back().get());
    objects.push_back(e);
    return e.get();
  }
  objc::Ref rawValue(objc::Ref raw) {
    raws.push_back(std::make_unique<objc::Ref>(std::move(raw)));
    objc::Ref r = objc::Ref::adopt(
        objc::fromId(objc::call<id>(objc::toId(objc::alloc(rawValueClass())), sel_registerName("init"))));
    objc::setPointerIvar(r.get(), "raw", raws.back().get());
    return r;
  }
  objc::Id typedElement(TypedState state) {
    typedStates.push_back(std::make_unique<TypedState>(state));
    objc::Ref e = objc::Ref::adopt(
        objc::fromId(objc::call<id>(objc::toId(objc::alloc(typedElementClass())), sel_registerName("init"))));
    objc::setPointerIvar(e.get(), "state", typedStates.back().get());
    objects.push_back(e);
    return e.get();
  }
  static objc::Ref rect(double x, double y, double w, double h) {
    return objc::Ref::retain(objc::fromId(objc::call<id>(reinterpret_cast<id>(objc_getClass("NSValue")),
                                                         sel_registerName("valueWithRect:"), Rect4{x, y, w, h})));
  }
  static objc::Ref point(double x, double y) {
    return objc::Ref::retain(objc::fromId(objc::call<id>(reinterpret_cast<id>(objc_getClass("NSValue")),
                                                         sel_registerName("valueWithPoint:"), Point2{x, y})));
  }
  static objc::Ref boolean(bool b) {
    return objc::Ref::retain(objc::fromId(objc::call<id>(reinterpret_cast<id>(objc_getClass("NSNumber")),
                                                         sel_registerName("numberWithBool:"), static_cast<BOOL>(b))));
  }
  static objc::Ref retained(objc::Id object) { return objc::Ref::retain(object); }
  static std::vector<std::string> readsOf(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& r : gReads) {
      if (r.compare(0, name.size() + 1, name + " ") == 0) out.push_back(r);
    }
    return out;
  }

  objc::AutoreleasePool pool;
  std::vector<std::unique_ptr<ElementState>> states;
  std::vector<std::unique_ptr<TypedState>> typedStates;
  std::vector<std::unique_ptr<objc::Ref>> raws;
  std::vector<objc::Ref> objects;
};

TEST_F(Walk, ReadsEachAttributeInOrderAndByItsKind) {
  objc::Id a = element("a", {{"accessibilityFrame", rect(1, 2, 3, 4)}, {"accessibilityRole", fakes::string("AXButton")}});
  objc::Id b = element("b", {{"accessibilityLabel", fakes::string("B")}});
  objc::Id root = element("root", {
                                       {"accessibilityFrame", rect(0, 0, 390, 844)},
                                       {"isAccessibilityEnabled", boolean(false)},
                                       {"accessibilityChildren", fakes::array({a, b})},
                                       {"accessibilityRole", fakes::string("AXApplication")},
                                       {"accessibilityLabel", fakes::string("Demo")},
                                       {"accessibilityValue", fakes::string("v")},
                                       {"accessibilityIdentifier", fakes::string("id")},
                                       {"accessibilityActionNames", fakes::array({fakes::string("AXPress").get()})},
                                   });
  AXNode n = node(root, 0);
  // The frame is a key read and the children a message, both without a
  // responds check; enabled is a key read after one; the texts and actions
  // are messages after one, and come after the subtree.
  const std::vector<std::string> expected = {
      "root kvc accessibilityFrame",
      "root kvc isAccessibilityEnabled",
      "root msg accessibilityChildren",
      "a kvc accessibilityFrame",
      "a msg accessibilityChildren",
      "a msg accessibilityRole",
      "b kvc accessibilityFrame",
      "b msg accessibilityChildren",
      "b msg accessibilityLabel",
      "root msg accessibilityRole",
      "root msg accessibilityLabel",
      "root msg accessibilityValue",
      "root msg accessibilityIdentifier",
      "root msg accessibilityActionNames",
  };
  EXPECT_EQ(gReads, expected);

  EXPECT_EQ(n.role, "AXApplication");
  EXPECT_EQ(n.label, "Demo");
  EXPECT_EQ(n.value, "v");
  EXPECT_EQ(n.identifier, "id");
  EXPECT_EQ(n.frame, (std::vector<double>{0, 0, 390, 844}));
  EXPECT_FALSE(n.enabled);
  EXPECT_EQ(n.actions, std::vector<std::string>{"AXPress"});
  ASSERT_EQ(n.children.size(), 2u);
  EXPECT_EQ(n.children[0].role, "AXButton");
  EXPECT_EQ(n.children[0].frame, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_TRUE(n.children[0].enabled);
  EXPECT_EQ(n.children[1].label, "B");
  EXPECT_EQ(n.children[1].frame, (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(Walk, ChildrenAreReadOnlyBelowTheDepthLimit) {
  struct Case {
    std::int64_t depth;
    std::size_t children;
  };
  for (const Case& c : std::vector<Case>{{0, 1}, {39, 1}, {40, 0}, {41, 0}}) {
    SCOPED_TRACE(c.depth);
    gReads.clear();
    objc::Id child = element("child", {{"accessibilityRole", fakes::string("AXCell")}});
    objc::Id e = element("e", {{"accessibilityFrame", rect(1, 1, 1, 1)},
                               {"accessibilityChildren", fakes::array({child})},
                               {"accessibilityRole", fakes::string("AXGroup")},
                               {"accessibilityActionNames", fakes::array({fakes::string("AXPress").get()})}});
    AXNode n = node(e, c.depth);
    EXPECT_EQ(n.children.size(), c.children);
    bool childrenRead = false;
    for (const auto& r : gReads) childrenRead = childrenRead || r == "e msg accessibilityChildren";
    EXPECT_EQ(childrenRead, c.children > 0);
    // The element's own attributes are read at every depth.
    EXPECT_EQ(n.frame, (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(n.role, "AXGroup");
    EXPECT_EQ(n.actions, std::vector<std::string>{"AXPress"});
  }
}

TEST_F(Walk, AtMostTheFirst200ChildrenAreCaptured) {
  std::vector<objc::Id> children;
  for (int i = 0; i < 250; ++i) {
    children.push_back(element("c" + std::to_string(i), {{"accessibilityLabel", fakes::string(std::to_string(i))}}));
  }
  objc::Id root = element("root", {{"accessibilityChildren", fakes::array(children)}});
  AXNode n = node(root, 0);
  ASSERT_EQ(n.children.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(n.children[i].label, std::to_string(i));
  EXPECT_FALSE(readsOf("c199").empty());
  for (int i = 200; i < 250; ++i) EXPECT_TRUE(readsOf("c" + std::to_string(i)).empty()) << i;
}

TEST_F(Walk, EnabledIsTrueUnlessTheElementSaysABoolean) {
  struct Case {
    const char* name;
    std::optional<objc::Ref> value;  // nothing: the element lacks the attribute
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, true},
      {"nil", objc::Ref(), true},
      {"false", boolean(false), false},
      {"true", boolean(true), true},
      {"number 0", fakes::number(0), false},
      {"number 1", fakes::number(1), true},
      {"number 2 is no boolean", fakes::number(2), true},
      {"number 0.5 is no boolean", fakes::number(0.5), true},
      {"text", fakes::string("NO"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gReads.clear();
    std::map<std::string, objc::Ref> attributes;
    if (c.value) attributes["isAccessibilityEnabled"] = *c.value;
    AXNode n = node(element("e", attributes), 0);
    EXPECT_EQ(n.enabled, c.enabled);
    // Asked only after a responds check, and as a key, not a message.
    bool read = false;
    for (const auto& r : gReads) {
      EXPECT_NE(r, "e msg isAccessibilityEnabled");
      read = read || r == "e kvc isAccessibilityEnabled";
    }
    EXPECT_EQ(read, c.value.has_value());
  }
}

TEST_F(Walk, FrameIsFourZerosUnlessBoxedRectangle) {
  struct Case {
    const char* name;
    std::optional<objc::Ref> value;
    std::vector<double> frame;
  };
  const std::vector<Case> cases = {
      {"boxed rectangle", rect(-4.5, 0.1, 390, 44.333333333333336), {-4.5, 0.1, 390, 44.333333333333336}},
      {"missing", std::nullopt, {0, 0, 0, 0}},
      {"nil", objc::Ref(), {0, 0, 0, 0}},
      {"boxed point", point(3, 4), {0, 0, 0, 0}},
      {"number", fakes::number(5), {0, 0, 0, 0}},
      {"text", fakes::string("{{0, 0}, {1, 1}}"), {0, 0, 0, 0}},
      {"array of four numbers", fakes::array({fakes::number(1).get(), fakes::number(2).get(), fakes::number(3).get(),
                                              fakes::number(4).get()}),
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, objc::Ref> attributes;
    if (c.value) attributes["accessibilityFrame"] = *c.value;
    EXPECT_EQ(node(element("e", attributes), 0).frame, c.frame);
  }
}

TEST_F(Walk, RealGettersAreReadThroughTheHostsOwnBoxing) {
  struct Case {
    objc::RectABI frame;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {{{-4.5, 0.1}, {390, 44.333333333333336}}, true},
      {{{0, 0}, {0, 0}}, false},
      {{{1e-7, -2}, {1e21, 3}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame.origin.x << (c.enabled ? " enabled" : " disabled"));
    objc::Id e = typedElement({c.frame, static_cast<BOOL>(c.enabled)});
    // The boxes themselves, as the walk receives them.
    EXPECT_EQ(objc::booleanValue(objc::valueForKey(e, "isAccessibilityEnabled")), c.enabled);
    EXPECT_TRUE(objc::rectValue(objc::valueForKey(e, "accessibilityFrame")));
    AXNode n = node(e, 0);
    EXPECT_EQ(n.frame, (std::vector<double>{c.frame.origin.x, c.frame.origin.y, c.frame.size.width, c.frame.size.height}));
    EXPECT_EQ(n.enabled, c.enabled);
    EXPECT_EQ(n.role, "");
    EXPECT_TRUE(n.children.empty());
  }
}

TEST_F(Walk, ChildrenOnlyFromAnArray) {
  struct Case {
    const char* name;
    std::optional<objc::Ref> value;
    std::size_t children;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, 0},
      {"nil", objc::Ref(), 0},
      {"text", fakes::string("child"), 0},
      {"number", fakes::number(3), 0},
      {"dictionary", fakes::dictionary({{"accessibilityRole", fakes::string("AXButton").get()}}), 0},
      {"empty array", fakes::array({}), 0},
      // Anything in the array is walked; what is no element reads as defaults.
      {"array of a text", fakes::array({fakes::string("x").get()}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, objc::Ref> attributes;
    if (c.value) attributes["accessibilityChildren"] = *c.value;
    AXNode n = node(element("e", attributes), 0);
    ASSERT_EQ(n.children.size(), c.children);
    if (c.children) {
      const AXNode& d = n.children[0];
      EXPECT_EQ(d.role, "");
      EXPECT_EQ(d.frame, (std::vector<double>{0, 0, 0, 0}));
      EXPECT_TRUE(d.enabled);
      EXPECT_TRUE(d.actions.empty());
      EXPECT_TRUE(d.children.empty());
    }
  }
}

TEST_F(Walk, ActionsAreTheTextsOfAnArrayInOrder) {
  struct Case {
    const char* name;
    std::optional<objc::Ref> value;
    std::vector<std::string> actions;
  };
  objc::Ref null = retained(objc::fromId(objc::call<id>(reinterpret_cast<id>(objc_getClass("NSNull")), sel_registerName("null"))));
  const std::vector<Case> cases = {
      {"mixed texts and numbers",
       fakes::array({fakes::string("AXPress").get(), fakes::number(7).get(), fakes::string("AXShowMenu").get(), null.get(),
                     fakes::string("").get()}),
       {"AXPress", "AXShowMenu", ""}},
      {"missing", std::nullopt, {}},
      {"nil", objc::Ref(), {}},
      {"text", fakes::string("AXPress"), {}},
      {"empty array", fakes::array({}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, objc::Ref> attributes;
    if (c.value) attributes["accessibilityActionNames"] = *c.value;
    EXPECT_EQ(node(element("e", attributes), 0).actions, c.actions);
  }
}

TEST_F(Walk, AttributeTextRules) {
  struct Case {
    const char* name;
    std::optional<objc::Ref> value;
    std::string text;
  };
  const std::string withNul("a\0b \xE3\x82\xB5\xF0\x9F\x98\x80", 11);
  const std::vector<Case> cases = {
      {"text", fakes::string("Sign In"), "Sign In"},
      {"text kept whole", fakes::string(withNul), withNul},
      {"empty text", fakes::string(""), ""},
      {"missing", std::nullopt, ""},
      {"nil", objc::Ref(), ""},
      {"integral number", fakes::number(42), "42"},
      {"fractional number", fakes::number(3.5), "3.5"},
      {"raw value text", rawValue(fakes::string("raw text")), "raw text"},
      {"raw value number", rawValue(fakes::number(7)), ""},
      {"raw value nil", rawValue(objc::Ref()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gReads.clear();
    std::map<std::string, objc::Ref> attributes;
    if (c.value) attributes["accessibilityValue"] = *c.value;
    EXPECT_EQ(attr(element("e", attributes), "accessibilityValue"), c.text);
    // Sent only to an element that responds to it.
    EXPECT_EQ(gReads, c.value ? std::vector<std::string>{"e msg accessibilityValue"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace glimra::accessibility
