// The virtual app: the element under a point, what landed on the device
// (the two logs merged), and the replay of taps and keys over its screens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "virtualsim/app.h"
#include "virtualsim/virtual_app.h"

namespace glimra::virtualsim::app {
namespace {

// ----- Log lines as the virtual kit and the virtual daemon write them -----

std::string hex(const std::vector<std::uint8_t>& bytes) {
  // Two digits a byte, zero padded, so a byte's place in the text is twice its offset: 0x0b
  // becomes "0b". The buffer's third char is for the terminating null that snprintf writes.
  std::string out;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// Copies the value's own bytes, in the host's byte order, so the offset need not be aligned for T.
// Nothing checks the range: offset + sizeof(T) must stay within the vector, which the caller has
// already sized.
template <class T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

std::string legacyTouch(std::uint64_t ns, std::uint32_t direction, double x, double y) {
  std::vector<std::uint8_t> b(320);
  put<std::uint32_t>(b, 32, 11);
  // T follows from the argument here: the direction fills bytes 48 to 51, while each double takes
  // eight, x at 60 to 67 and y at 68 to 75. Passing another type would change how many bytes are
  // written.
  put(b, 48, direction);
  put(b, 60, x);
  put(b, 68, y);
  return std::to_string(ns) + " " + hex(b) + "\n";
}

// Differs from a touch in its size, in the value at offset 32 and in its layout: offset 48 holds
// the usage, and the direction comes after it at 52.
std::string legacyKey(std::uint64_t ns, std::uint32_t usage, std::uint32_t direction) {
  std::vector<std::uint8_t> b(176);
  put<std::uint32_t>(b, 32, 1);
  put(b, 48, usage);
  put(b, 52, direction);
  return std::to_string(ns) + " " + hex(b) + "\n";
}

// The type and the payload are pasted in without escaping, so the payload must already be valid
// JSON. The time comes first on the line, as in the legacy log, which lets both logs be merged by
// it.
std::string daemonLine(std::uint64_t ns, const std::string& outcome, const std::string& type,
                       const std::string& payload, bool barrier = false) {
  return std::to_string(ns) + " 7.1 " + outcome +
         R"( {"featureIdentifier":"com.apple.coredevice.feature.remote.hid.digitizer","isBarrier":)" +
         (barrier ? "true" : "false") + R"(,"messageType":")" + type + R"(","payload":)" + payload + "}\n";
}

// The merge test below reads phase 0 as a press, 1 as a move and 2 as a release. With %.17g a
// double survives the trip through text unchanged.
std::string daemonTouch(std::uint64_t ns, int phase, double x, double y, const std::string& outcome = "handled") {
  char payload[160];
  std::snprintf(payload, sizeof payload, R"({"edge":0,"eventType":%d,"pointOne":{"x":%.17g,"y":%.17g},"target":0})",
                phase, x, y);
  return daemonLine(ns, outcome, "IndigoDigitizerEvent", payload);
}

// State 1 is read as a key press and 2 as its release; a state of 0 is left out of what landed.
// These differ from a touch's phases, where 0 is the press.
std::string daemonKey(std::uint64_t ns, std::uint32_t usage, int state, const std::string& outcome = "handled") {
  return daemonLine(ns, outcome, "IndigoKeyboardButtonEvent",
                    R"({"state":)" + std::to_string(state) + R"(,"usageCode":)" + std::to_string(usage) + "}");
}

// Takes the logs as text, so that the parsers and the merge are tested without a folder;
// landedInput with a folder's path is tested on its own below.
std::vector<Input> landed(const std::string& hidLog, const std::string& dtuhidLog) {
  return landedInput(parseLog(hidLog), parseDtuhidLog(dtuhidLog));
}

std::string describe(const Input& in) {
  // Indexed by the enum's value, so the order must be that of Input::Kind; a kind added or moved
  // there needs the same change here.
  const char* kinds[] = {"down", "move", "up", "key-down", "key-up"};
  std::string out = std::to_string(in.nanoseconds) + " " + kinds[int(in.kind)];
  char text[64];
  if (in.kind == Input::Kind::KEY_DOWN || in.kind == Input::Kind::KEY_UP) {
    std::snprintf(text, sizeof text, " 0x%02X", in.usage);
  } else {
    // %g keeps six significant digits, so the expected texts below use short fractions such as
    // 0.125 that print in full.
    std::snprintf(text, sizeof text, " %g %g", in.x, in.y);
  }
  return out + text;
}

std::vector<std::string> describe(const std::vector<Input>& inputs) {
  std::vector<std::string> out;
  for (const Input& in : inputs) out.push_back(describe(in));
  return out;
}

// ----- The element under a point -----

Json element(std::vector<double> frame, std::vector<Json> children = {}) {
  Json e = {{"accessibilityFrame", frame}};
  // An element without children gets no children key at all, rather than an empty list.
  if (!children.empty()) e["accessibilityChildren"] = children;
  return e;
}

TEST(VirtualAppAt, TheLastElementInDocumentOrderWhoseFrameHoldsThePoint) {
  // 0: A, with A0 inside it; 1: B, a later sibling over part of A and of
  // A0; 2 and 3: empty frames; 4: a frame of a NaN; 5: over B, with a
  // child far outside its frame; 6: no frame at all.
  Json root = element({0, 0, 100, 100}, {
      element({10, 10, 50, 50}, {element({20, 20, 10, 10})}),
      element({25, 25, 50, 50}),
      element({0, 0, 0, 100}),
      element({0, 0, 100, -5}),
      Json{{"accessibilityFrame", {"nan", 0, 100, 100}}},
      element({50, 50, 10, 10}, {element({200, 200, 10, 10})}),
      Json{{"accessibilityLabel", "no frame"}},
  });
  // Two results are easily confused: an empty Path is the root itself, nullopt means that no frame
  // holds the point.
  struct Case {
    const char* name;
    double x, y;
    std::optional<Path> at;
  };
  // A frame holds its left and top edges but not its right and bottom ones: B spans 25 to 75, so x
  // = 75 falls through to the root. At (27, 27) the root, A, A0 (20 to 30) and B all hold the
  // point, and B wins as the last in document order, although A0 is nested deeper. The point (205,
  // 209.5) is outside both the root and element 5, yet inside that element's child at 200 to 210,
  // so a parent's frame does not clip its children.
  const std::vector<Case> cases = {
      {"the root only", 5, 5, Path{}},
      {"the root's top-left corner is inside", 0, 0, Path{}},
      {"the root's right edge is outside", 100, 50, std::nullopt},
      {"the root's bottom edge is outside", 50, 100, std::nullopt},
      {"just inside the root's far corner", 99.999, 99.999, Path{}},
      {"left of the root", -0.001, 5, std::nullopt},
      {"a child wins over its parent", 15, 15, Path{0}},
      {"a child's top-left corner is its own", 10, 11, Path{0}},
      {"a nested child wins over both", 21, 21, Path{0, 0}},
      {"a later sibling covers a deeper child of an earlier one", 27, 27, Path{1}},
      {"a child's right edge is its parent's", 60, 15, Path{}},
      {"a later sibling's frame only", 70, 70, Path{1}},
      {"a later sibling's right edge", 75, 30, Path{}},
      {"a child outside its parent still counts", 205, 209.5, Path{5, 0}},
      {"the last frame wins over everything before it", 55, 55, Path{5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(elementAt(root, c.x, c.y), c.at);
  }
}

TEST(VirtualAppAt, OnlyWhatACaptureTakes) {
  // 41 levels below the root, every frame the whole screen: a capture stops
  // 40 levels down, and so does the element under a point.
  Json deepest = element({0, 0, 10, 10});
  // Each turn wraps the tree in one more parent, so the innermost element ends up 41 levels down.
  // As all frames are equal, the deepest element considered wins: the one at level 40, whose path
  // is forty zeros. The parentheses in Path(40, 0) matter, since braces would make a path of two
  // indices.
  for (int i = 0; i < 41; ++i) deepest = element({0, 0, 10, 10}, {deepest});
  EXPECT_EQ(elementAt(deepest, 5, 5), Path(40, 0));

  // 201 children: the first 200 are captured.
  std::vector<Json> children(201, element({0, 0, 10, 10}));
  // Without the limit the last child, index 200, would win over its equal siblings; index 199
  // shows that it was not considered.
  EXPECT_EQ(elementAt(element({0, 0, 10, 10}, children), 5, 5), Path{199});
}

TEST(VirtualAppAt, FramesAsTheCaptureReadsThem) {
  struct Case {
    const char* name;
    Json frame;
    bool holdsTheCentre;
  };
  // JSON has no number for infinity, so it is written as the text "inf" or "-inf", while other
  // text such as "10" makes the frame unusable. An infinite width from 0 reaches past 5, but an
  // origin of -inf plus a width of 10 is still -inf, so that frame ends before the point.
  const std::vector<Case> cases = {
      {"four numbers", {0, 0, 10, 10}, true},
      {"an infinite size", {0, 0, "inf", "inf"}, true},
      {"an infinite origin", {"-inf", 0, 10, 10}, false},
      {"three numbers", {0, 0, 10}, false},
      {"a text that is no number", {0, 0, "10", 10}, false},
      {"not an array", "0 0 10 10", false},
      {"a zero width", {0, 0, 0, 10}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json node = {{"accessibilityFrame", c.frame}};
    EXPECT_EQ(contains(frameOf(node), 5, 5), c.holdsTheCentre);
  }
}

// ----- What landed -----

TEST(VirtualAppInput, BothLogsMergedByTheirSendTimes) {
  // A legacy message knows only DOWN and UP. The DOWN at 30 follows the one at 10 with no UP
  // between them, so it is read as a move and not as a second press.
  std::string hid = legacyTouch(10, DOWN, 0.5, 0.25) + legacyTouch(30, DOWN, 0.5, 0.5) +  // press, move
                    legacyTouch(50, UP, 0.5, 0.75) + legacyKey(60, 0x04, DOWN) + legacyKey(70, 0x04, UP);
  // Written when each outcome is known, so out of order; only what the
  // daemon handled landed.
  std::string dtuhid = daemonKey(65, 0x05, 1) + daemonTouch(20, 0, 0.125, 0.125) +
                       daemonLine(5, "probe", "IndigoKeyboardButtonEvent", R"({"state":2,"usageCode":0})", true) + daemonTouch(40, 2, 0.125, 0.125) +
                       daemonKey(60, 0x06, 1) + daemonTouch(35, 1, 0.25, 0.25) +
                       daemonKey(45, 0x07, 1, "dropped-inactive") + daemonKey(46, 0x08, 1, "dropped-cancelled") +
                       daemonKey(47, 0x09, 1, "rejected");
  // The times 5, 45, 46 and 47 are missing because their outcomes are not "handled". The probe at
  // 5 would otherwise have read as a key release, its state being 2. The daemon's press at 20
  // stays a press although the legacy finger is already down, since its phase says so itself.
  EXPECT_EQ(describe(landed(hid, dtuhid)), (std::vector<std::string>{
                                               "10 down 0.5 0.25",
                                               "20 down 0.125 0.125",
                                               "30 move 0.5 0.5",
                                               "35 move 0.25 0.25",
                                               "40 up 0.125 0.125",
                                               "50 up 0.5 0.75",
                                               "60 key-down 0x04",  // a tie: the legacy message first
                                               "60 key-down 0x06",
                                               "65 key-down 0x05",
                                               "70 key-up 0x04",
                                           }));
}

TEST(VirtualAppInput, WhatIsNoEventIsLeftOut) {
  // A touch direction of 3, a key direction of 0 and a message of just two bytes give no event.
  // The release at 4 has no press before it and is still kept: pairing presses with releases is
  // left to the app.
  std::string hid = legacyTouch(1, 3, 0.5, 0.5) + legacyKey(2, 0x04, 0) + "3 00ff\n" + legacyTouch(4, UP, 0, 0);
  // The same for the daemon: a phase of 3, a state of 0 and a message type that is neither touch
  // nor keyboard, each of them dropped even though its outcome is "handled".
  std::string dtuhid = daemonTouch(5, 3, 0.5, 0.5) + daemonKey(6, 0x04, 0) +
                       daemonLine(7, "handled", "IndigoButtonEvent", R"({"button":1})");
  EXPECT_EQ(describe(landed(hid, dtuhid)), std::vector<std::string>{"4 up 0 0"});
}

TEST(VirtualAppInput, ReadsTheDeviceFolderButNotTheShadowedLog) {
  std::string dir = (std::filesystem::temp_directory_path() / "glimra-app-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, so it needs the string's own writable
  // buffer, and dir holds the real path afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the folder is read.
  std::ofstream(dir + "/hid.log") << legacyKey(10, 0x04, DOWN);
  std::ofstream(dir + "/hid-shadowed.log") << legacyKey(20, 0x05, DOWN);
  std::ofstream(dir + "/dtuhid.log") << daemonKey(30, 0x06, 1);
  EXPECT_EQ(describe(landedInput(dir)), (std::vector<std::string>{"10 key-down 0x04", "30 key-down 0x06"}));
  std::filesystem::remove_all(dir);
  // A folder that is gone reads as a device on which nothing landed, not as an error.
  EXPECT_TRUE(landedInput(dir).empty());
}

// ----- The app -----

// Two screens 200 x 400. "form": a field, a button to "done" with a label
// inside it, a disabled button to "done", a second field holding "ab";
// "done": a button back.
Json formApp() {
  auto node = [](std::vector<double> frame, Json extra) {
    // The extra keys are merged over the element's own, so one that repeats a key would replace
    // it.
    Json n = element(std::move(frame));
    n.update(extra);
    return n;
  };
  Json go = node({0, 100, 200, 100}, {{"accessibilityIdentifier", "go"}, {"goesTo", "done"}});
  // Json::array says outright that this is a list of one child; bare braces around a single Json
  // value can be taken for a copy of that value.
  go["accessibilityChildren"] = Json::array({node({150, 150, 40, 40}, {{"accessibilityLabel", "→"}})});
  // The tests depend on this order and on these bands of 100 points: they reach the children as 0
  // to 3, the error texts name "go" as root/1, and a tap at y = 50, 150, 250 or 350 picks the
  // first to the fourth.
  Json form = element({0, 0, 200, 400}, {
      node({0, 0, 200, 100}, {{"accessibilityIdentifier", "first"}, {"acceptsText", true}}),
      go,
      node({0, 200, 200, 100}, {{"goesTo", "done"}, {"isAccessibilityEnabled", false}}),
      node({0, 300, 200, 100}, {{"accessibilityIdentifier", "second"}, {"acceptsText", true},
                                {"accessibilityValue", "ab"}}),
  });
  Json done = element({0, 0, 200, 400}, {node({0, 0, 200, 100}, {{"goesTo", "form"}})});
  return {{"start", "form"}, {"screens", {{"form", form}, {"done", done}}}};
}

// Events in screen points of the 200 x 400 screen.
struct Events {
  std::vector<Input> list;
  // Raised before each event, so the first one is at 1 and no two share a time.
  std::uint64_t ns = 0;
  Events& touch(Input::Kind kind, double x, double y) {
    // Input carries ratios of the screen, so the point is divided by the form's size, whatever
    // configuration is replayed: (100, 150) becomes (0.5, 0.375). The app multiplies by its root
    // frame again.
    list.push_back({kind, ++ns, x / 200, y / 400, 0});
    // Returning the object itself allows chains. A chain that starts from a temporary must be
    // copied or used up within the same statement, as the tests do, because the reference dies
    // with the temporary.
    return *this;
  }
  Events& down(double x, double y) { return touch(Input::Kind::TOUCH_DOWN, x, y); }
  Events& move(double x, double y) { return touch(Input::Kind::TOUCH_MOVE, x, y); }
  Events& up(double x, double y) { return touch(Input::Kind::TOUCH_UP, x, y); }
  Events& tap(double x, double y) { return down(x, y).up(x, y); }
  Events& keyDown(std::uint32_t usage) {
    list.push_back({Input::Kind::KEY_DOWN, ++ns, 0, 0, usage});
    return *this;
  }
  Events& keyUp(std::uint32_t usage) {
    list.push_back({Input::Kind::KEY_UP, ++ns, 0, 0, usage});
    return *this;
  }
  Events& press(std::uint32_t usage) { return keyDown(usage).keyUp(usage); }
  // The modifier goes down before the key and up after it, so it is held at the moment the key
  // types.
  Events& with(std::uint32_t modifier, std::uint32_t usage) { return keyDown(modifier).press(usage).keyUp(modifier); }
};

// Feeds the events straight to the app in list order; no log, parser or sorting takes part. The
// configuration is taken by value, so a test can replay the same one again and start afresh each
// time.
App replay(const Events& events, Json config = formApp()) {
  App app(std::move(config));
  for (const Input& in : events.list) app.apply(in);
  return app;
}

// Reads a direct child of the screen now in front, so the index means something else after a
// change of screen, and the child must exist. "(none)" tells a missing value from an empty one,
// and a value that is not text makes get throw.
std::string valueOf(const App& app, std::size_t child) {
  const Json* root = app.frontmost();
  if (root == nullptr) return "(no screen)";
  const Json& node = (*root)["accessibilityChildren"][child];
  return node.contains("accessibilityValue") ? node["accessibilityValue"].get<std::string>() : "(none)";
}

constexpr std::uint32_t A = 0x04, B = 0x05, ONE = 0x1E, BACKSPACE = 0x2A, SPACE = 0x2C, RETURN = 0x28;
constexpr std::uint32_t LEFT_CONTROL = 0xE0, LEFT_SHIFT = 0xE1, LEFT_ALT = 0xE2, LEFT_GUI = 0xE3, RIGHT_SHIFT = 0xE5;

TEST(VirtualApp, StartsOnItsStartScreen) {
  App app = replay(Events{});
  EXPECT_EQ(app.screen(), "form");
  ASSERT_NE(app.frontmost(), nullptr);
  // With no events the screen comes back exactly as configured: the app adds no keys of its own.
  EXPECT_EQ(*app.frontmost(), formApp()["screens"]["form"]);
  EXPECT_TRUE(app.errors().empty());
}

TEST(VirtualApp, TapTargetsAndWhatTheyDo) {
  struct Case {
    const char* name;
    Events events;
    std::string screen;
  };
  // A tap counts when the press and the release find the same element; the moves between them are
  // not looked at. (100, 150) lies on "go" but left of its label, which starts at x = 150. At
  // (160, 160) the label is the target, and having no goesTo it does nothing: the tap is not
  // handed up to the button. (100, 200) is the first point below "go" and belongs to the disabled
  // button.
  const std::vector<Case> cases = {
      {"a tap on a goesTo node shows its screen", Events().tap(100, 150), "done"},
      {"and a tap there goes back", Events().tap(100, 150).tap(100, 50), "form"},
      {"a release on another element cancels", Events().down(100, 150).up(100, 50), "form"},
      {"a release just past the target's bottom edge cancels", Events().down(100, 150).up(100, 200), "form"},
      {"moving out and back in still taps", Events().down(100, 150).move(100, 50).move(10, 199).up(10, 199),
       "done"},
      {"a disabled element ignores the tap", Events().tap(100, 250), "form"},
      {"a nested element is the target, not the button around it", Events().tap(160, 160), "form"},
      {"a press with no release does nothing", Events().down(100, 150), "form"},
      {"a release with no press does nothing", Events().up(100, 150), "form"},
      {"a tap outside every frame does nothing", Events().tap(100, 401), "form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replay(c.events).screen(), c.screen);
  }
}

TEST(VirtualApp, TheScreenSizeScalesTheRatios) {
  // The same ratios on a root frame of twice the size land elsewhere.
  Json app = formApp();
  EXPECT_EQ(replay(Events().tap(50, 150), app).screen(), "done");
  EXPECT_EQ(replay(Events().tap(50, 75), app).screen(), "form");
  // Just the root's frame grows; the children keep their places. The ratio 0.375 led to y = 150 on
  // "go" and now leads to y = 300, the top edge of the second field, while 0.1875 moves from the
  // first field onto "go".
  app["screens"]["form"]["accessibilityFrame"] = {0, 0, 400, 800};
  EXPECT_EQ(replay(Events().tap(50, 150), app).screen(), "form");  // ratios 0.25, 0.375: (100, 300)
  EXPECT_EQ(replay(Events().tap(50, 75), app).screen(), "done");   // ratios 0.25, 0.1875: (100, 150)
}

TEST(VirtualApp, KeysTypeIntoTheFocusedField) {
  struct Case {
    const char* name;
    Events events;
    std::string first, second;
  };
  // Shared beginnings. The builder methods change the object they are called on, so each case
  // extends a copy, Events(focusFirst); without the copy its keys would leak into the cases after
  // it.
  Events focusFirst = Events().tap(100, 50);
  Events focusSecond = Events().tap(100, 350);
  // Modifiers are followed through their own presses and releases: with Shift and GUI both held
  // the key is ignored, and once GUI is up the next one types "A", as Shift is still down. Typing
  // happens on the key's press, so two presses with one release give "aa". In the last case the
  // tap at (100, 50) lands on the button of "done" and leads back to the form; it does not touch
  // the first field, so the "b" after it goes nowhere.
  const std::vector<Case> cases = {
      {"no focus: nothing is typed", Events().press(A), "(none)", "ab"},
      {"letters and digits", Events(focusFirst).press(A).press(B).press(ONE), "ab1", "ab"},
      {"Shift for upper case and shifted symbols",
       Events(focusFirst).with(LEFT_SHIFT, A).with(LEFT_SHIFT, ONE).with(RIGHT_SHIFT, B), "A!B", "ab"},
      {"Shift held over several keys", Events(focusFirst).keyDown(LEFT_SHIFT).press(A).press(B).keyUp(LEFT_SHIFT).press(A),
       "ABa", "ab"},
      {"a space, with Shift too", Events(focusFirst).press(SPACE).with(LEFT_SHIFT, SPACE), "  ", "ab"},
      {"every other modifier is ignored",
       Events(focusFirst).with(LEFT_CONTROL, A).with(LEFT_ALT, A).with(LEFT_GUI, A).with(0xE4, A).with(0xE7, A).press(B),
       "b", "ab"},
      {"Shift with another modifier is ignored too",
       Events(focusFirst).keyDown(LEFT_SHIFT).keyDown(LEFT_GUI).press(A).keyUp(LEFT_GUI).press(A).keyUp(LEFT_SHIFT),
       "A", "ab"},
      {"Return types nothing", Events(focusFirst).press(RETURN).press(A), "a", "ab"},
      {"Backspace takes the last character off", Events(focusSecond).press(BACKSPACE), "(none)", "a"},
      {"Backspace on an empty value", Events(focusFirst).press(BACKSPACE).press(A), "a", "ab"},
      {"Backspace then typing", Events(focusSecond).press(BACKSPACE).press(BACKSPACE).press(BACKSPACE).press(B),
       "(none)", "b"},
      {"Backspace with a modifier is ignored", Events(focusSecond).with(LEFT_GUI, BACKSPACE), "(none)", "ab"},
      {"a key down types, its release does not", Events(focusFirst).keyDown(A).keyDown(A).keyUp(A), "aa", "ab"},
      {"the focus moves to the field tapped last", Events(focusFirst).press(A).tap(100, 350).press(B), "a", "abb"},
      {"a tap on something else keeps the focus", Events(focusFirst).tap(100, 250).tap(100, 401).press(A), "a", "ab"},
      {"a cancelled tap on a field does not focus it", Events().down(100, 50).up(100, 150).press(A), "(none)", "ab"},
      {"a new screen drops the focus; the values stay", Events(focusFirst).press(A).tap(100, 150).press(B).tap(100, 50).press(B),
       "a", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = replay(c.events);
    // Checked before the values because valueOf looks at the screen in front, and "done" has no
    // child 3.
    EXPECT_EQ(app.screen(), "form");
    EXPECT_EQ(valueOf(app, 0), c.first);
    EXPECT_EQ(valueOf(app, 3), c.second);
  }
}

TEST(VirtualApp, BackspaceRemovesAWholeCharacter) {
  Json app = formApp();
  // Characters of one, two, three and four bytes in UTF-8. Taking off a single byte would leave a
  // broken sequence behind.
  app["screens"]["form"]["accessibilityChildren"][3]["accessibilityValue"] = "aé€😀";
  auto typed = [&](int backspaces) {
    // Each call replays from the unchanged configuration, so the counts do not add up from one
    // expectation to the next.
    Events events = Events().tap(100, 350);
    for (int i = 0; i < backspaces; ++i) events.press(BACKSPACE);
    return valueOf(replay(events, app), 3);
  };
  EXPECT_EQ(typed(1), "aé€");
  EXPECT_EQ(typed(2), "aé");
  EXPECT_EQ(typed(3), "a");
  // The emptied value stays as an empty text; the key is not removed, or this would read "(none)".
  EXPECT_EQ(typed(4), "");
}

TEST(VirtualApp, AFocusedValueThatIsNoTextStartsEmpty) {
  Json app = formApp();
  app["screens"]["form"]["accessibilityChildren"][3]["accessibilityValue"] = 42;
  // The number is dropped, not turned into text: the result is "a" and not "42a".
  EXPECT_EQ(valueOf(replay(Events().tap(100, 350).press(A), app), 3), "a");
}

TEST(VirtualApp, WhatEnablesAndFocuses) {
  // The disabled button's enabled state, and the first field's acceptsText,
  // as written in the configuration.
  struct Case {
    const char* name;
    Json enabled;
    Json acceptsText;
    std::string screen, first;
  };
  // The two keys are read differently. For the enabled state the numbers 0 and 1 stand for false
  // and true, and another number such as 2 leaves the default, enabled. acceptsText needs a real
  // true, so the text "yes" does not count.
  const std::vector<Case> cases = {
      {"false and true", false, true, "form", "a"},
      {"true, and not accepting", true, false, "done", "(none)"},
      {"the number 0 disables, a text accepts nothing", 0, "yes", "form", "(none)"},
      {"the number 1 enables, the number 1 accepts nothing", 1, 1, "done", "(none)"},
      {"another number leaves it enabled", 2, true, "done", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json app = formApp();
    app["screens"]["form"]["accessibilityChildren"][2]["isAccessibilityEnabled"] = c.enabled;
    app["screens"]["form"]["accessibilityChildren"][0]["acceptsText"] = c.acceptsText;
    // The first tap and key show whether the field takes text, the last tap whether the button
    // works: an enabled one leads to "done".
    App replayed = replay(Events().tap(100, 50).press(A).tap(100, 250), app);
    EXPECT_EQ(replayed.screen(), c.screen);
    // The field can be read just while the form is in front; child 0 of "done" is its button.
    if (c.screen == "form") EXPECT_EQ(valueOf(replayed, 0), c.first);
  }
}

TEST(VirtualApp, ConfigurationErrors) {
  struct Case {
    const char* name;
    Json config;
    std::string screen;  // after a tap on "go"
    std::vector<std::string> errors;
  };
  // Applies one change to a fresh form app, so that a case holds nothing but its own mistake.
  auto with = [](auto change) {
    Json app = formApp();
    change(app);
    return app;
  };
  // An error names the place as the screen and the child indices from the root, such as root/0/0,
  // and quotes the wrong name with JSON escapes. Errors in the screens come before the one in
  // "start".
  const std::vector<Case> cases = {
      {"an unknown start screen: nothing shows", with([](Json& a) { a["start"] = "nosuch"; }), "",
       {R"(unknown screen "nosuch" in "start")"}},
      {"no start screen", with([](Json& a) { a.erase("start"); }), "", {R"("start" is not a screen name)"}},
      {"a start that is no text", with([](Json& a) { a["start"] = 1; }), "", {R"("start" is not a screen name)"}},
      {"an unknown goesTo: the screen stays",
       with([](Json& a) { a["screens"]["form"]["accessibilityChildren"][1]["goesTo"] = "nosuch"; }), "form",
       {R"(unknown screen "nosuch" in "goesTo" of "form" root/1)"}},
      {"a goesTo that is no text",
       with([](Json& a) { a["screens"]["form"]["accessibilityChildren"][1]["goesTo"] = true; }), "form",
       {R"(not a screen name in "goesTo" of "form" root/1)"}},
      {"deep, on a screen nothing shows, and untapped",
       with([](Json& a) {
         // This child has no frame, so no tap could reach it; its goesTo is checked all the same.
         // "go" is intact, which is why the tap still ends on "done".
         a["screens"]["done"]["accessibilityChildren"][0]["accessibilityChildren"] = Json::array({{{"goesTo", "x\"y"}}});
       }),
       "done", {R"(unknown screen "x\"y" in "goesTo" of "done" root/0/0)"}},
      {"both, in order", with([](Json& a) {
         a["start"] = "nosuch";
         a["screens"]["done"]["accessibilityChildren"][0]["goesTo"] = "gone";
       }),
       "", {R"(unknown screen "gone" in "goesTo" of "done" root/0)", R"(unknown screen "nosuch" in "start")"}},
      {"no screens", Json{{"start", "form"}}, "", {R"("screens" is not an object)"}},
      {"screens that are no object", Json{{"start", "form"}, {"screens", {1, 2}}}, "", {R"("screens" is not an object)"}},
      {"an app that is no object", Json::array(), "", {R"("app" is not an object)"}},
      {"null", Json(), "", {R"("app" is not an object)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tap is replayed whatever is wrong with the configuration: errors are collected and do
    // not keep the app from being built or from taking events.
    App app = replay(Events().tap(100, 150), c.config);
    EXPECT_EQ(app.screen(), c.screen);
    EXPECT_EQ(app.frontmost() == nullptr, c.screen.empty());
    EXPECT_EQ(app.errors(), c.errors);
  }
}

// ----- The entry of the virtual CoreSimulator -----

class VirtualAppEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new folder for each test, so that no test replays another's logs.
    dir_ = (std::filesystem::temp_directory_path() / "glimra-app-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The frontmost element as the device gets it, parsed, or null.
  Json frontmost(const std::string& app, const char* device = "D1") {
    // The returned text belongs to the caller, who releases it with free once it is parsed. A null
    // pointer means no screen and becomes a null Json here.
    char* text = VirtualAppFrontmostJSON(app.c_str(), dir_.c_str(), device);
    if (text == nullptr) return nullptr;
    Json root = Json::parse(text);
    free(text);
    return root;
  }
  void append(const std::string& name, const std::string& text) {
    // Opened for appending, so earlier events stay and a log grows from one request to the next,
    // as on a device in use. The file is made on first use and closed before the next request
    // reads it.
    std::ofstream(dir_ + "/" + name, std::ios::app) << text;
  }
  std::string dir_;
};

TEST_F(VirtualAppEntry, ReplaysBothLogsInTheOrderSent) {
  const std::string app = formApp().dump();
  // Neither log exists yet, and the start screen shows.
  EXPECT_EQ(frontmost(app), formApp()["screens"]["form"]);
  // A legacy tap on the first field, then "b" from the daemon and "a" from
  // the legacy client, sent in that order but logged the other way round.
  append("hid.log", legacyTouch(10, DOWN, 0.5, 0.125) + legacyTouch(20, UP, 0.5, 0.125));
  append("hid.log", legacyKey(40, A, DOWN) + legacyKey(41, A, UP));
  // The release at 31 stands before its press at 30, and both are written after the events at 40
  // and 41. Sorted by time the keys are "b" then "a", hence "ba"; in file order the result would
  // differ.
  append("dtuhid.log", daemonKey(31, B, 2) + daemonKey(30, B, 1));
  EXPECT_EQ(frontmost(app)["accessibilityChildren"][0]["accessibilityValue"], "ba");
  // Then the daemon taps "go": the other screen, and the same again on
  // every request.
  append("dtuhid.log", daemonTouch(50, 0, 0.5, 0.375) + daemonTouch(60, 2, 0.5, 0.375));
  EXPECT_EQ(frontmost(app), formApp()["screens"]["done"]);
  EXPECT_EQ(frontmost(app), formApp()["screens"]["done"]);
}

TEST_F(VirtualAppEntry, WritesEachConfigurationErrorOncePerProcess) {
  Json app = formApp();
  // What was already written is remembered for the whole process, so this test uses names and
  // device ids of its own: a message that another test had caused for the same device would not
  // show up again.
  app["screens"]["form"]["accessibilityChildren"][1]["goesTo"] = "entry-nosuch";
  ::testing::internal::CaptureStderr();
  Json first = frontmost(app.dump(), "DEVICE-A");
  Json second = frontmost(app.dump(), "DEVICE-A");
  Json other = frontmost(app.dump(), "DEVICE-B");
  // Now both mistakes are present, but for DEVICE-A the goesTo one was written by the first
  // request, so just the new one about "start" follows.
  app["start"] = "entry-missing";
  Json none = frontmost(app.dump(), "DEVICE-A");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "virtualsim: device DEVICE-A: app: unknown screen \"entry-nosuch\" in \"goesTo\" of \"form\" root/1\n"
            "virtualsim: device DEVICE-B: app: unknown screen \"entry-nosuch\" in \"goesTo\" of \"form\" root/1\n"
            "virtualsim: device DEVICE-A: app: unknown screen \"entry-missing\" in \"start\"\n");
  // A wrong goesTo does not change what is shown: the element comes back as configured, wrong name
  // included.
  EXPECT_EQ(first, app["screens"]["form"]);
  EXPECT_EQ(second, first);
  EXPECT_EQ(other, first);
  EXPECT_TRUE(none.is_null());
}

TEST_F(VirtualAppEntry, TextThatIsNoAppShowsNothing) {
  ::testing::internal::CaptureStderr();
  // Called directly because the helper takes a std::string and could not pass a null app.
  char* missing = VirtualAppFrontmostJSON(nullptr, dir_.c_str(), "ENTRY-NULL");
  // Text cut off in the middle is handled like a missing app: null and one message, with no
  // exception reaching the caller.
  char* broken = VirtualAppFrontmostJSON("{\"start\":", dir_.c_str(), "ENTRY-BROKEN");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(broken, nullptr);
  EXPECT_EQ(err,
            "virtualsim: device ENTRY-NULL: app: \"app\" is not an object\n"
            "virtualsim: device ENTRY-BROKEN: app: \"app\" is not an object\n");
}

}  // namespace
}  // namespace glimra::virtualsim::app
