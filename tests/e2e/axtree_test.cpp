// glimra axtree end to end: the virtual translator reaches the virtual
// device through the tool's bridge, and the device logs every request it
// answers to ax.log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace glimra::e2e {
namespace {

// A booted device "D1" that answers accessibility requests with this
// frontmost element (JSON) and these further settings.
std::string accessibleDevices(const std::string& frontmost, const std::string& settings = "") {
  // settings is raw JSON members without a leading comma: "responseMs": 40 gives "accessibility":
  // {"frontmost": ..., "responseMs": 40}. The closing brace is added in the return.
  std::string accessibility = "\"accessibility\": {\"frontmost\": " + frontmost;
  if (!settings.empty()) accessibility += ", " + settings;
  return bootedDevices("D1", accessibility + "}");
}

// A node of the document with the defaults of every field but these.
struct Node {
  // The texts go into the JSON as they are, so a caller writes them already escaped; frame and
  // actions are raw JSON arrays. The defaults are what the tool prints for an attribute the
  // element lacks.
  Node(std::string role = "", std::string label = "", std::string value = "", std::string identifier = "",
       std::string frame = "[0,0,0,0]", bool enabled = true, std::string actions = "[]", std::vector<Node> children = {})
      : role(std::move(role)), label(std::move(label)), value(std::move(value)), identifier(std::move(identifier)),
        frame(std::move(frame)), enabled(enabled), actions(std::move(actions)), children(std::move(children)) {}
  std::string role, label, value, identifier, frame;
  bool enabled;
  std::string actions;
  std::vector<Node> children;
  std::string json() const {
    // The output is compared as text, so the order of the keys and the absence of spaces matter
    // here.
    std::string out = R"({"role":")" + role + R"(","label":")" + label + R"(","value":")" + value +
                      R"(","identifier":")" + identifier + R"(","frame":)" + frame +
                      ",\"enabled\":" + (enabled ? "true" : "false") + ",\"actions\":" + actions + ",\"children\":[";
    // Recurses depth first; the comma goes before each child but the first.
    for (std::size_t i = 0; i < children.size(); ++i) out += (i ? "," : "") + children[i].json();
    return out + "]}";
  }
};

std::string document(const std::string& screen, const Node& root) {
  return R"({"screen":)" + screen + R"(,"root":)" + root.json() + "}";
}

// Has no "root" key, unlike the encode-failed document, which carries "root":null.
std::string failed(const std::string& reason) { return R"({"screen":[0,0],"error":")" + reason + R"("})"; }

struct Capture {
  Result result;
  std::vector<std::string> log;
};

Capture axtree(const std::string& devicesJson) {
  DeveloperDir dir(devicesJson);
  Capture run{runGlimra({"axtree"}, dir.env()), {}};
  // Read while dir is still in scope, after the tool has exited, so the log has all that the run
  // caused.
  run.log = lines(dir.deviceFile("D1", "ax.log"));
  return run;
}

// Holds for failure documents too: the tool reports those on standard output with status 0 and a
// silent standard error.
void expectDocument(const Result& r, const std::string& doc) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, doc + "\n");
}

// The demo device is an app that answers input: its screen depends on what
// landed on it. With no setting glimra reaches it; a copy with no logs of
// its own shows the start screen.
TEST(Axtree, DemoDeviceShowsItsSignInScreen) {
  Result demo = runGlimra({"axtree"}, {{"GLIMRA_DEVELOPER_DIR", std::nullopt}});
  EXPECT_EQ(demo.status, 0);
  EXPECT_EQ(demo.err, "");
  // rfind with position 0 is a prefix test. The rest of the tree is left open because earlier
  // input to the shared demo device may have changed its screen.
  EXPECT_EQ(demo.out.rfind(R"({"screen":[390,844],"root":{"role":"AXApplication","label":"Glimra Demo",)", 0), 0u)
      << demo.out;
  // The same device settings in a directory of their own, so no logged input affects the tree and
  // it can be compared whole.
  DeveloperDir fresh(readFile(std::string(GLIMRA_DEMO_DEVELOPER_DIR) + "/VirtualSimulator/devices.json"));
  Result r = runGlimra({"axtree"}, fresh.env());
  auto field = [](std::string label, std::string id, std::string frame) {
    return Node{"AXTextField", label, "", id, frame, true, R"(["AXPress","AXShowMenu"])", {}};
  };
  // The frames follow from one another: the Email label ends at 165 + 20.5 = 185.5 and its field
  // starts 8 below, at 193.5; that field ends at 237.5 and the Password label starts 24 below, at
  // 261.5. The last button is centred: (390 - 155) / 2 = 117.5.
  Node form{"AXGroup", "", "", "signInForm", "[0,47,390,763]", true, "[]",
            {
                Node{"AXHeading", "Sign In", "", "title", "[24,96,342,41]"},
                Node{"AXStaticText", "Email", "", "", "[24,165,342,20.5]"},
                field("Email", "email", "[24,193.5,342,44]"),
                Node{"AXStaticText", "Password", "", "", "[24,261.5,342,20.5]"},
                field("Password", "password", "[24,290,342,44]"),
                Node{"AXButton", "Sign In", "", "signIn", "[24,366,342,50]", true, R"(["AXPress"])"},
                Node{"AXButton", "Forgot password?", "", "forgotPassword", "[117.5,432,155,34]", true, R"(["AXPress"])"},
            }};
  Node app{"AXApplication", "Glimra Demo", "", "dev.glimra.demo", "[0,0,390,844]", true, "[]", {form}};
  expectDocument(r, document("[390,844]", app));
}

TEST(Axtree, ReadsInOrderOneRequestPerAttribute) {
  // Elements leave out different attributes on purpose, so that the log shows which requests are
  // skipped. The slash in "deep/er" checks the escaping of the output.
  Capture run = axtree(accessibleDevices(R"({
    "accessibilityFrame": [0, 0, 390, 844], "isAccessibilityEnabled": true,
    "accessibilityRole": "AXApplication", "accessibilityLabel": "App", "accessibilityValue": "v",
    "accessibilityIdentifier": "app", "accessibilityActionNames": ["AXRaise"],
    "accessibilityChildren": [
      {"accessibilityRole": "AXGroup", "accessibilityChildren": [{"accessibilityLabel": "deep/er"}]},
      {"accessibilityFrame": [10, 20.5, 30, 40], "accessibilityLabel": "second"}
    ]})"));
  // The C++ literal holds deep\/er: the tool escapes a slash in its JSON, though the input had it
  // bare.
  Node deeper{"", "deep\\/er"};
  Node group{"AXGroup", "", "", "", "[0,0,0,0]", true, "[]", {deeper}};
  Node second{"", "second", "", "", "[10,20.5,30,40]"};
  Node app{"AXApplication", "App", "v", "app", "[0,0,390,844]", true, R"(["AXRaise"])", {group, second}};
  expectDocument(run.result, document("[390,844]", app));
  // Frame, enabled state and children come before the subtree, the texts
  // and actions after it. An element that lacks an attribute gets no
  // request for it: the frame and children reads, which have no responds
  // check, raise on it and read as nil.
  const std::vector<std::string> expected = {
      "frontmost",
      "root accessibilityFrame",  // the screen
      "root accessibilityFrame",
      "root isAccessibilityEnabled",
      "root accessibilityChildren",
      "root/0 accessibilityChildren",
      "root/0/0 accessibilityLabel",
      "root/0 accessibilityRole",
      "root/1 accessibilityFrame",
      "root/1 accessibilityLabel",
      "root accessibilityRole",
      "root accessibilityLabel",
      "root accessibilityValue",
      "root accessibilityIdentifier",
      "root accessibilityActionNames",
  };
  // Compares the whole list, so an extra, missing or reordered request fails. It also fixes the
  // walk as depth first: root/0 is finished, down to its role, before root/1 is first asked.
  EXPECT_EQ(run.log, expected);
}

// A chain of 50 nested elements: nodes at depths 0 to 40, and the element
// at depth 40 is read but its children are never asked for.
TEST(Axtree, DepthLimitOf40) {
  // Leaves the object open, so that the caller can add children before closing it. The label is
  // the depth, which shows in the output which elements were kept.
  auto element = [](int depth) {
    return R"({"accessibilityRole": "AXGroup", "accessibilityFrame": [0, 0, 1, 1], "accessibilityActionNames": ["AXPress"], )"
           R"("accessibilityLabel": ")" + std::to_string(depth) + "\"";
  };
  std::string chain = element(50) + "}";
  // Built from the inside out: each round wraps the chain so far as the single child of the
  // element one level up, ending with the root at depth 0.
  for (int depth = 49; depth >= 0; --depth) chain = element(depth) + R"(, "accessibilityChildren": [)" + chain + "]}";
  Capture run = axtree(accessibleDevices(chain));
  // The deepest node expected: complete in its own attributes but with an empty children list,
  // though the device has more below it.
  Node expected{"AXGroup", "40", "", "", "[0,0,1,1]", true, R"(["AXPress"])"};
  for (int depth = 39; depth >= 0; --depth) {
    expected = Node{"AXGroup", std::to_string(depth), "", "", "[0,0,1,1]", true, R"(["AXPress"])", {expected}};
  }
  expectDocument(run.result, document("[1,1]", expected));

  // The root is depth 0, so depth 40 is "root" followed by forty times "/0".
  std::string path40 = "root";
  for (int i = 0; i < 40; ++i) path40 += "/0";
  auto logged = [&](const std::string& line) {
    for (const auto& l : run.log) {
      if (l == line) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged(path40 + " accessibilityFrame"));
  EXPECT_TRUE(logged(path40 + " accessibilityRole"));
  EXPECT_TRUE(logged(path40 + " accessibilityLabel"));
  EXPECT_TRUE(logged(path40 + " accessibilityActionNames"));
  EXPECT_FALSE(logged(path40 + " accessibilityChildren"));
  // Dropping the last two characters, one "/0", gives the element at depth 39, the last whose
  // children are requested.
  EXPECT_TRUE(logged(path40.substr(0, path40.size() - 2) + " accessibilityChildren"));
  // The added slash matches paths below depth 40 but not the lines of that element itself.
  for (const auto& l : run.log) EXPECT_EQ(l.find(path40 + "/"), std::string::npos) << l;
}

// An element with 250 children: the first 200 in order, and the rest are
// never read.
TEST(Axtree, ChildCapOf200) {
  std::string children;
  for (int i = 0; i < 250; ++i) {
    children += (i ? "," : "") + std::string(R"({"accessibilityLabel": ")") + std::to_string(i) + "\"}";
  }
  Capture run = axtree(accessibleDevices(R"({"accessibilityChildren": [)" + children + "]}"));
  // Without a frame the root prints [0,0,0,0] and the screen [0,0].
  Node root;
  for (int i = 0; i < 200; ++i) root.children.push_back(Node{"", std::to_string(i)});
  expectDocument(run.result, document("[0,0]", root));
  std::vector<std::string> read;
  for (const auto& l : run.log) {
    // Keeps the path of a child's line: "root/199 accessibilityLabel" becomes "root/199". The
    // root's own lines have no slash after "root" and are passed over.
    if (l.rfind("root/", 0) == 0) read.push_back(l.substr(0, l.find(' ')));
  }
  // Must stop the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.back(), "root/199");
  // substr(5) cuts "root/", leaving the index: "root/199" gives 199. This catches a read past the
  // cap wherever it stands in the log, not just at its end.
  for (const auto& p : read) EXPECT_LT(std::stoi(p.substr(5)), 200) << p;
}

TEST(Axtree, AttributeValueRules) {
  // One child per rule, matched by position with the nodes below; a new row needs its node at the
  // same place.
  Capture run = axtree(accessibleDevices(R"({
    "accessibilityFrame": [0, 0, 100, 200],
    "accessibilityChildren": [
      {"accessibilityValue": 42, "accessibilityLabel": 2.5},
      {"accessibilityValue": null, "accessibilityLabel": "nil value"},
      {"accessibilityValue": {"rawValue": "raw text"}, "accessibilityLabel": {"rawValue": 7}},
      {"accessibilityIdentifier": {"rawValue": null}, "accessibilityRole": {"rawValue": {"rawValue": "nested"}}},
      {"accessibilityActionNames": ["AXPress", 1, "AXShowMenu", null, {"a": 1}, "AXScrollToVisible"]},
      {"accessibilityActionNames": "AXPress", "accessibilityChildren": "not an array"},
      {"isAccessibilityEnabled": false},
      {"isAccessibilityEnabled": null},
      {"isAccessibilityEnabled": "false"},
      {"isAccessibilityEnabled": 0},
      {"accessibilityChildren": {"accessibilityLabel": "an object"}},
      {"accessibilityFrame": [1, 2, 3], "accessibilityChildren": ["text", 5]},
      {"accessibilityFrame": "0 0 1 1"}
    ]})"));
  // A number becomes its text, and a string in "rawValue" is unwrapped one level; null, a number
  // or another object inside it gives "". Action names that are no strings are dropped. Only false
  // and 0 disable an element: null and the text "false" leave it enabled. Children that are no
  // array count as none, but items of an array that are no elements still give default nodes. A
  // frame of three numbers or a text reads as zeros.
  Node root{"", "", "", "", "[0,0,100,200]"};
  root.children = {
      Node{"", "2.5", "42"},
      Node{"", "nil value", ""},
      Node{"", "", "raw text"},
      Node{"", "", "", ""},
      Node{"", "", "", "", "[0,0,0,0]", true, R"(["AXPress","AXShowMenu","AXScrollToVisible"])"},
      Node{},
      Node{"", "", "", "", "[0,0,0,0]", false},
      Node{},
      Node{},
      Node{"", "", "", "", "[0,0,0,0]", false},
      Node{},
      Node{"", "", "", "", "[0,0,0,0]", true, "[]", {Node{}, Node{}}},
      Node{},
  };
  expectDocument(run.result, document("[100,200]", root));
}

TEST(Axtree, RootWithoutFrameHasScreenZero) {
  Capture run = axtree(accessibleDevices(R"({"accessibilityRole": "AXApplication"})"));
  expectDocument(run.result, document("[0,0]", Node{"AXApplication"}));
}

TEST(Axtree, NonFiniteFrameAnywhereGivesTheFallbackDocument) {
  // The whole document is replaced, not just the bad frame: the screen goes back to zeros and the
  // root to null.
  const std::string fallback = R"({"screen":[0,0],"root":null,"error":"encode-failed"})";
  // JSON has no literal for an infinity or NaN, so the settings spell them as strings. The three
  // frames put one in x, in y and in the width.
  for (const char* frame : {R"(["inf", 0, 10, 10])", R"([0, "-inf", 10, 10])", R"([0, 0, "nan", 10])"}) {
    SCOPED_TRACE(frame);
    // Puts the frame two levels below the root, whose own frame is absent, so the failure has to
    // come from encoding the tree and not the screen.
    std::string deep = R"({"accessibilityChildren": [{"accessibilityChildren": [{"accessibilityFrame": )" +
                       std::string(frame) + "}]}]}";
    expectDocument(axtree(accessibleDevices(deep)).result, fallback);
    // On the root it reaches the screen as well.
    expectDocument(axtree(accessibleDevices(R"({"accessibilityFrame": )" + std::string(frame) + "}")).result, fallback);
  }
}

TEST(Axtree, SlowDeviceIsWaitedFor) {
  Capture run = axtree(accessibleDevices(R"({"accessibilityLabel": "slow", "accessibilityFrame": [0, 0, 2, 4]})",
                                     R"("responseMs": 40)"));
  expectDocument(run.result, document("[2,4]", Node{"", "slow", "", "", "[0,0,2,4]"}));
  // frontmost, the screen, the frame and the label, one after the other.
  EXPECT_EQ(run.log.size(), 4u);
  // Four requests of 40 ms add up to 0.16 s if none overlap. There is no upper bound, so a loaded
  // machine can't fail this.
  EXPECT_GE(run.result.seconds, 4 * 0.040);
}

TEST(Axtree, FailuresAreDocumentsWithStatusZero) {
  struct Case {
    const char* name;
    std::string devices;
    std::string reason;
    std::vector<std::string> log;
  };
  // The log column shows how far a run got: without a usable accessibility section no request
  // reaches the device, while the other cases end after the frontmost request.
  const std::vector<Case> cases = {
      {"device without the request operation", bootedDevices("D1"), "no-accessibility-api", {}},
      {"accessibility section that is no object", bootedDevices("D1", R"("accessibility": true)"),
       "no-accessibility-api", {}},
      {"no frontmost application", accessibleDevices("null"), "no-translation-object", {"frontmost"}},
      {"frontmost that is no element", accessibleDevices(R"("Springboard")"), "no-translation-object", {"frontmost"}},
      {"frontmost missing", bootedDevices("D1", R"("accessibility": {})"), "no-translation-object", {"frontmost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture run = axtree(c.devices);
    expectDocument(run.result, failed(c.reason));
    EXPECT_EQ(run.log, c.log);
  }
}

// The one request of the frontmost call times out after 5 s; the
// translator then has no application.
TEST(Axtree, DeviceThatNeverRespondsTimesOut) {
  Capture run = axtree(accessibleDevices(R"({"accessibilityLabel": "unreachable"})", R"("neverRespond": true)"));
  expectDocument(run.result, failed("no-translation-object"));
  // A lower bound alone: it shows that the tool waited the timeout out instead of giving up early.
  EXPECT_GE(run.result.seconds, 5.0);
  // Empty because the device logs a request when it answers it, and here it answers none.
  EXPECT_TRUE(run.log.empty());
}

}  // namespace
}  // namespace glimra::e2e
