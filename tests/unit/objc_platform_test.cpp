// The runtime boundary: whole texts both ways, kind tests, and key-value
// reads and messages that raise reading as nil.
#include <gtest/gtest.h>

#include <cstddef>

#include "unit/objc_fakes.h"

namespace glimra::platform::objc {
namespace {

// A bare nullptr argument (Apple's nil in C++) is refused at compile time:
// it would deduce std::nullptr_t and call through the wrong function type.
template <class... Args>
constexpr bool callable = requires(id r, SEL s, Args... a) { call<id>(r, s, a...); };
static_assert(callable<> && callable<id> && callable<id, int*>);
static_assert(!callable<std::nullptr_t> && !callable<id, std::nullptr_t>);

TEST(ObjcText, ConvertsWholeTextsBothWays) {
  const std::vector<std::string> texts = {
      "", "plain", std::string("nul\0inside", 10), "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80 emoji", "\xE6\x97\xA5\xE6\x9C\xAC",
      // U+FEFF and U+FFFE at the start are characters of the text, not a
      // byte-order mark to drop or to swap the rest by.
      "\xEF\xBB\xBF", "\xEF\xBB\xBF/Applications/Xcode.app", "\xEF\xBB\xBF\xEF\xBB\xBFtwo", "\xEF\xBF\xBE" "ab",
      "\xEF\xBF\xBE", "a\xEF\xBB\xBF" "b"};
  for (const auto& t : texts) {
    Ref s = makeString(t);
    ASSERT_TRUE(isString(s.get()));
    EXPECT_EQ(text(s.get()), t);
  }
  // Bad UTF-8 goes in as U+FFFD rather than making no string at all.
  EXPECT_EQ(text(makeString("a\xFF" "b").get()), "a\xEF\xBF\xBD" "b");
}

TEST(ObjcKinds, TellTextsArraysNumbersAndBooleans) {
  Ref s = fakes::string("x"), n0 = fakes::number(0), n1 = fakes::number(1), n2 = fakes::number(2);
  Ref a = fakes::array({s.get(), n1.get()});
  EXPECT_TRUE(isString(s.get()));
  EXPECT_FALSE(isString(n1.get()));
  EXPECT_TRUE(isArray(a.get()));
  EXPECT_FALSE(isArray(s.get()));
  EXPECT_EQ(count(a.get()), 2u);
  EXPECT_EQ(objectAt(a.get(), 1), n1.get());
  EXPECT_EQ(objectAt(a.get(), 2), nullptr);
  EXPECT_EQ(booleanValue(n0.get()), false);
  EXPECT_EQ(booleanValue(n1.get()), true);
  EXPECT_EQ(booleanValue(n2.get()), std::nullopt);
  EXPECT_EQ(booleanValue(s.get()), std::nullopt);
  EXPECT_EQ(description(n2.get()), "2");
  EXPECT_FALSE(rectValue(n1.get()));
  EXPECT_FALSE(rectValue(s.get()));
  EXPECT_TRUE(isNSObjectInstance(s.get()));
  EXPECT_FALSE(isNSObjectInstance(reinterpret_cast<Id>(lookUpClass("NSObject"))));
  EXPECT_FALSE(isNSObjectInstance(nullptr));
}

TEST(ObjcMessages, RaisingReadsAreNilAndNilReceiversAreSafe) {
  Ref object = fakes::newObject("NSObject");
  EXPECT_EQ(valueForKey(object.get(), "noSuchKey"), nullptr);
  EXPECT_FALSE(setValueForKey(object.get(), nullptr, "noSuchKey"));
  EXPECT_EQ(perform(object.get(), selector("noSuchSelector")), nullptr);
  EXPECT_FALSE(respondsTo(object.get(), selector("noSuchSelector")));
  EXPECT_TRUE(respondsTo(object.get(), selector("description")));
  EXPECT_NE(implementation(object.get(), selector("description")), nullptr);
  // Not the forwarding function that methodForSelector: hands out for it.
  EXPECT_EQ(implementation(object.get(), selector("noSuchSelector")), nullptr);
  EXPECT_EQ(valueForKey(nullptr, "x"), nullptr);
  EXPECT_EQ(perform(nullptr, selector("description")), nullptr);
  EXPECT_EQ(implementation(nullptr, selector("description")), nullptr);
  EXPECT_EQ(text(nullptr), "");
}

// Counts what happens to the instances of the classes below.
int inits = 0, deallocs = 0;

id countingInit(id self, SEL) {
  ++inits;
  return self;
}

// An initialiser that fails: it gives up its object, as a nil-returning
// init must.
id failingInit(id self, SEL) {
  ++inits;
  call<void>(self, sel<"release">());
  return nil;
}

void countingDealloc(id self, SEL cmd) {
  ++deallocs;
  reinterpret_cast<void (*)(id, SEL)>(class_getMethodImplementation(objc_getClass("NSObject"), cmd))(self, cmd);
}

TEST(ObjcNewObject, GivesTheOneReferenceOfAnInitialisedObject) {
  Class counted = fakes::defineClass("ObjcNewObjectCounted", {{"init", fakes::imp(countingInit), "@@:"},
                                                              {"dealloc", fakes::imp(countingDealloc), "v@:"}});
  Class failing = fakes::defineClass("ObjcNewObjectFailing", {{"init", fakes::imp(failingInit), "@@:"},
                                                              {"dealloc", fakes::imp(countingDealloc), "v@:"}});
  inits = deallocs = 0;
  {
    Ref object = newObject(counted);
    ASSERT_TRUE(object);
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(call<NSUInteger>(toId(object.get()), sel<"retainCount">()), 1u);
    EXPECT_EQ(deallocs, 0);
  }
  EXPECT_EQ(deallocs, 1);

  inits = deallocs = 0;
  EXPECT_FALSE(newObject(failing));
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(deallocs, 1);

  EXPECT_FALSE(newObject(nullptr));
  EXPECT_FALSE(newObject(lookUpClass("NoSuchClassAnywhere")));
}

}  // namespace
}  // namespace glimra::platform::objc
