// The capture's steps against fixture frameworks, built on Linux only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "accessibility/capture_internal.h"
#include "platform/loader.h"
#include "unit/ax_fixture.h"

namespace glimra::accessibility {
namespace {
namespace objc = platform::objc;

// Takes the bare name and builds the path, so "fake_translation" becomes GLIMRA_FIXTURE_DIR +
// "/fake_translation.so". useFakeTranslation and the capture calls must both use this same path:
// the mode set through one only shows in the other if they share one loaded library.
std::string fixture(const char* name) { return std::string(GLIMRA_FIXTURE_DIR) + "/" + name + ".so"; }

// The whole text is compared, so key order and spacing count. A failed capture carries "error" and
// no "root", with the screen at zero. The reason is pasted in without escaping, so it must hold no
// quote or backslash.
std::string failedDocument(const std::string& reason) { return R"({"screen":[0,0],"error":")" + reason + R"("})"; }

// A device with the request operation. The fake framework sends no request.
objc::Ref requestDevice() {
  // Initialised on the first call and then shared by every device made here, so nothing set on it
  // would be private to one test.
  static fakes::DeviceScript* script = new fakes::DeviceScript;  // outlives every device
  return fakes::scriptedDevice(*script);
}

// The shared translator of the fake framework, set to fail at one step.
objc::Id useFakeTranslation(const char* mode) {
  void* library = platform::loader::open(fixture("fake_translation"));
  EXPECT_NE(library, nullptr);
  auto use = reinterpret_cast<void (*)(const char*)>(platform::loader::symbol(library, "fakeTranslationUse"));
  // The translator is fetched in "ok" mode and the wanted mode is set only afterwards. Otherwise a
  // mode that fails at the shared instance could already apply to this lookup. The mode outlives
  // this call, so a test sets it before each capture that depends on it.
  use("ok");
  objc::Id translator = objc::perform(reinterpret_cast<objc::Id>(objc::lookUpClass("AXPTranslator")),
                                      objc::selector("sharedInstance"));
  use(mode);
  return translator;
}

TEST(Capture, MissingFrameworkIsNoAccessibilityFramework) {
  // Declared before the device, so it is destroyed after it: the device's reference goes first,
  // then the pool drains.
  objc::AutoreleasePool pool;
  objc::Ref device = requestDevice();
  EXPECT_EQ(accessibilityTreeJSON(device.get(), "/nonexistent/AccessibilityPlatformTranslation"),
            failedDocument("no-accessibility-framework"));
  // A file that is no library.
  EXPECT_EQ(accessibilityTreeJSON(device.get(), GLIMRA_FIXTURE_DIR), failedDocument("no-accessibility-framework"));
}

// Each loads a framework whose AXPTranslator class (or its absence) would
// stay in the process: a fresh process each.
TEST(CaptureDeath, TranslatorClassMissingOrNotAnNSObject) {
  // The "threadsafe" style runs the test binary again for the child instead of only forking. A
  // plain fork would inherit an AXPTranslator class that an earlier test had loaded, and the
  // lookup would then find it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : {"translation_without_translator", "translation_root_translator"}) {
    SCOPED_TRACE(name);
    // The child reports through its exit code, 0 for the expected document and 1 for any other.
    // The document goes to stderr so that it appears in the failure message; the empty pattern
    // accepts whatever was printed.
    EXPECT_EXIT(
        {
          objc::AutoreleasePool pool;
          objc::Ref device = requestDevice();
          std::string doc = accessibilityTreeJSON(device.get(), fixture(name));
          std::fprintf(stderr, "%s", doc.c_str());
          std::_Exit(doc == failedDocument("no-accessibility-framework") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Eleven modes map to five reasons: a missing method, a null result, a raised exception and a
// class in place of an instance can share one reason when they break the same step.
// "nil-translation", "raise-translation" and "class-translation" all give "no-translation-object",
// for example.
TEST(Capture, EveryFailingStepNamesItsReason) {
  struct Case {
    const char* mode;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"nil-shared", "no-accessibility-framework"}, {"class-shared", "no-accessibility-framework"},
      {"no-frontmost", "no-frontmost-selector"},    {"null-frontmost", "no-frontmost-selector"},
      {"nil-translation", "no-translation-object"}, {"raise-translation", "no-translation-object"},
      {"class-translation", "no-translation-object"}, {"no-element", "no-element-selector"},
      {"null-element", "no-element-selector"},      {"nil-element", "no-root-element"},
      {"class-element", "no-root-element"},
  };
  objc::AutoreleasePool pool;
  objc::Ref device = requestDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    useFakeTranslation(c.mode);
    EXPECT_EQ(accessibilityTreeJSON(device.get(), fixture("fake_translation")), failedDocument(c.reason));
  }
}

TEST(Capture, DeviceWithoutRequestOperationLeavesTheTranslatorUntouched) {
  objc::AutoreleasePool pool;
  objc::Ref plain = fakes::newObject("NSObject");
  // A plain NSObject lacks the request operation and a null device has no methods at all; both
  // must end in the same reason.
  for (objc::Id device : {plain.get(), static_cast<objc::Id>(nullptr)}) {
    objc::Id translator = useFakeTranslation("ok");
    EXPECT_EQ(accessibilityTreeJSON(device, fixture("fake_translation")), failedDocument("no-accessibility-api"));
    // Both keys null means the device was checked before the delegate was installed and before the
    // frontmost call. This also relies on the translator carrying nothing over from an earlier
    // capture in the process.
    EXPECT_EQ(objc::valueForKey(translator, "bridgeTokenDelegate"), nullptr);
    EXPECT_EQ(objc::valueForKey(translator, "frontmostToken"), nullptr);
  }
}

TEST(Capture, InstallsTheDelegateAndPassesOneFreshTokenThrough) {
  objc::AutoreleasePool pool;
  objc::Ref device = requestDevice();
  // A version 4 UUID in capitals: the third group starts with 4 and the fourth with 8, 9, A or B.
  const std::regex uuid4("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::vector<std::string> tokens;
  // Two captures in one process, so that a token made once and kept would show up as a repeat.
  for (int i = 0; i < 2; ++i) {
    objc::Id translator = useFakeTranslation("ok");
    // The screen is the width and height of the root's frame, and the origin plays no part:
    // [10,20,300,400] gives [300,400].
    EXPECT_EQ(accessibilityTreeJSON(device.get(), fixture("fake_translation")),
              R"({"screen":[300,400],"root":{"role":"","label":"","value":"","identifier":"","frame":[10,20,300,400],)"
              R"("enabled":true,"actions":[],"children":[]}})");
    objc::Id delegate = objc::valueForKey(translator, "bridgeTokenDelegate");
    ASSERT_TRUE(objc::isNSObjectInstance(delegate));
    // Installed before the frontmost call, which can reach the device through it.
    EXPECT_EQ(objc::valueForKey(translator, "delegateAtFrontmost"), delegate);
    for (const char* sel : {"accessibilityTranslationConvertPlatformFrameToSystem:withToken:",
                            "accessibilityTranslationRootParentWithToken:",
                            "accessibilityTranslationDelegateBridgeCallbackWithToken:"}) {
      EXPECT_TRUE(objc::respondsTo(delegate, objc::selector(sel))) << sel;
    }
    EXPECT_EQ(objc::description(objc::valueForKey(translator, "frontmostDisplayId")), "0");
    std::string token = objc::text(objc::valueForKey(translator, "frontmostToken"));
    EXPECT_TRUE(std::regex_match(token, uuid4)) << token;
    // The translation must carry the very token that the frontmost call received, not a second one
    // made later.
    EXPECT_EQ(objc::text(objc::valueForKey(translator, "translationToken")), token);
    tokens.push_back(token);
  }
  EXPECT_NE(tokens[0], tokens[1]);
}

TEST(Capture, RootWithoutFrameHasScreenZero) {
  objc::AutoreleasePool pool;
  objc::Ref device = requestDevice();
  useFakeTranslation("bare-element");
  // Screen zero is also what a failed capture reports. Here it comes with a "root" and no "error",
  // so a root without a frame still counts as a success.
  EXPECT_EQ(accessibilityTreeJSON(device.get(), fixture("fake_translation")),
            R"({"screen":[0,0],"root":{"role":"","label":"","value":"","identifier":"","frame":[0,0,0,0],)"
            R"("enabled":true,"actions":[],"children":[]}})");
}

}  // namespace
}  // namespace glimra::accessibility
