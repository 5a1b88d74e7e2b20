// The walk and attribute rules of the capture against fake elements that
// record every read, and against elements whose getters return a real
// rectangle and a real BOOL, boxed by the host's own key-value coding. Needs
// no fixture library: it runs on every host.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/capture_internal.h"
#include "platform/element.h"
#include "unit/ax_fixture.h"

namespace glimra::accessibility {
namespace {
namespace objc = platform::objc;

// Builds fake elements and values and keeps them alive for one test.
class Walk : public ::testing::Test, public fakes::ElementFakes {
 protected:
  // A member is destroyed before the base classes, so the pool drains while ElementFakes still
  // holds the elements and values it built.
  objc::AutoreleasePool pool;
};

TEST_F(Walk, ReadsEachAttributeInOrderAndByItsKind) {
  // The attributes given here also decide what the element responds to. This one has no enabled,
  // label, value, identifier or action names, so none of those may appear among its reads.
  objc::Id a = element("a", {{"accessibilityFrame", fakes::rect(1, 2, 3, 4)}, {"accessibilityRole", fakes::string("AXButton")}});
  objc::Id b = element("b", {{"accessibilityLabel", fakes::string("B")}});
  objc::Id root = element("root", {
                                       {"accessibilityFrame", fakes::rect(0, 0, 390, 844)},
                                       {"isAccessibilityEnabled", fakes::boolean(false)},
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
  // Comparing the whole list catches an extra, repeated or reordered read as well as a missing
  // one.
  EXPECT_EQ(reads, expected);

  EXPECT_EQ(n.role, "AXApplication");
  EXPECT_EQ(n.label, "Demo");
  EXPECT_EQ(n.value, "v");
  EXPECT_EQ(n.identifier, "id");
  EXPECT_EQ(n.frame, (std::vector<double>{0, 0, 390, 844}));
  EXPECT_FALSE(n.enabled);
  EXPECT_EQ(n.actions, std::vector<std::string>{"AXPress"});
  // Stops the test here on a wrong count, since the lines below index into the children.
  ASSERT_EQ(n.children.size(), 2u);
  EXPECT_EQ(n.children[0].role, "AXButton");
  EXPECT_EQ(n.children[0].frame, (std::vector<double>{1, 2, 3, 4}));
  // This child has no enabled attribute, and the default is true.
  EXPECT_TRUE(n.children[0].enabled);
  EXPECT_EQ(n.children[1].label, "B");
  EXPECT_EQ(n.children[1].frame, (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(Walk, ChildrenAreReadOnlyBelowTheDepthLimit) {
  struct Case {
    std::int64_t depth;
    std::size_t children;
  };
  // The limit is 40: depth 39 still reads children and 40 does not. Depth 41 shows that the check
  // is a bound and not a test for equality.
  for (const Case& c : std::vector<Case>{{0, 1}, {39, 1}, {40, 0}, {41, 0}}) {
    SCOPED_TRACE(c.depth);
    // The log is shared by all cases of a test and the elements reuse their names, so reads left
    // from the case before would be counted here.
    reads.clear();
    objc::Id child = element("child", {{"accessibilityRole", fakes::string("AXCell")}});
    objc::Id e = element("e", {{"accessibilityFrame", fakes::rect(1, 1, 1, 1)},
                               {"accessibilityChildren", fakes::array({child})},
                               {"accessibilityRole", fakes::string("AXGroup")},
                               {"accessibilityActionNames", fakes::array({fakes::string("AXPress").get()})}});
    AXNode n = node(e, c.depth);
    EXPECT_EQ(n.children.size(), c.children);
    bool childrenRead = false;
    // An empty result alone could also come from reading the children and dropping them. At the
    // limit the message must not be sent at all.
    for (const auto& r : reads) childrenRead = childrenRead || r == "e msg accessibilityChildren";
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
    // Each label is the child's index, so the checks below can tell that the first 200 were kept,
    // in order, and not just some 200.
    children.push_back(element("c" + std::to_string(i), {{"accessibilityLabel", fakes::string(std::to_string(i))}}));
  }
  objc::Id root = element("root", {{"accessibilityChildren", fakes::array(children)}});
  AXNode n = node(root, 0);
  ASSERT_EQ(n.children.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(n.children[i].label, std::to_string(i));
  // The cut comes before the walk: c199 is the last child to be read, and c200 to c249 get no read
  // of any kind, rather than being walked and then trimmed.
  EXPECT_FALSE(readsOf("c199").empty());
  for (int i = 200; i < 250; ++i) EXPECT_TRUE(readsOf("c" + std::to_string(i)).empty()) << i;
}

TEST_F(Walk, EnabledIsTrueUnlessTheElementSaysABoolean) {
  struct Case {
    const char* name;
    std::optional<objc::Ref> value;  // nothing: the element lacks the attribute
    bool enabled;
  };
  // An absent value means the element does not respond; an empty reference means it responds and
  // returns nil. Both leave the element enabled. Only a value equal to 0 or 1 counts as a boolean,
  // so 2 and 0.5 fall back to true, and so does the text "NO", which is not interpreted.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, true},
      {"nil", objc::Ref(), true},
      {"false", fakes::boolean(false), false},
      {"true", fakes::boolean(true), true},
      {"number 0", fakes::number(0), false},
      {"number 1", fakes::number(1), true},
      {"number 2 is no boolean", fakes::number(2), true},
      {"number 0.5 is no boolean", fakes::number(0.5), true},
      {"text", fakes::string("NO"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reads.clear();
    std::map<std::string, objc::Ref> attributes;
    // The key is added for an empty reference too, which is what keeps the "nil" case apart from
    // the "missing" one.
    if (c.value) attributes["isAccessibilityEnabled"] = *c.value;
    AXNode n = node(element("e", attributes), 0);
    EXPECT_EQ(n.enabled, c.enabled);
    // Asked only after a responds check, and as a key, not a message.
    bool read = false;
    for (const auto& r : reads) {
      EXPECT_NE(r, "e msg isAccessibilityEnabled");
      read = read || r == "e kvc isAccessibilityEnabled";
    }
    // A nil answer still counts as a read: the responds check decides whether the key is asked
    // for, not the value that comes back.
    EXPECT_EQ(read, c.value.has_value());
  }
}

TEST_F(Walk, FrameIsFourZerosUnlessBoxedRectangle) {
  struct Case {
    const char* name;
    std::optional<objc::Ref> value;
    std::vector<double> frame;
  };
  // A point is a boxed structure too, so the box's type has to be checked and not just that it is
  // a box. The text that looks like a rectangle and the array of four numbers must not be
  // converted either. In the good case the doubles come through exactly, with no rounding.
  const std::vector<Case> cases = {
      {"boxed rectangle", fakes::rect(-4.5, 0.1, 390, 44.333333333333336), {-4.5, 0.1, 390, 44.333333333333336}},
      {"missing", std::nullopt, {0, 0, 0, 0}},
      {"nil", objc::Ref(), {0, 0, 0, 0}},
      {"boxed point", fakes::point(3, 4), {0, 0, 0, 0}},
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
  // BOOL is a signed char on some Apple targets and a bool on others, so key-value coding may box
  // it differently from host to host. Both answers are covered, and a zero rectangle is included
  // because it must still count as a rectangle.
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
    // The getters supply only a frame and an enabled flag, so the rest must come out as defaults.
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
  // The dictionary holds a role, yet it is neither taken as a child nor searched for any: only the
  // container's type counts.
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
    // Fatal on a mismatch, because the block below takes the first child whenever one is expected.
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
  objc::Ref null = fakes::null();
  // Five entries give three actions. The number 7 and the null object are dropped without leaving
  // a gap, while the empty text is kept, because it is still a text. A bare text is not treated as
  // a list of one.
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
  // The length is passed because a constructor without it would stop at the zero byte and keep
  // only "a". The 11 bytes are four up to and including the space, then a three-byte and a
  // four-byte UTF-8 character.
  const std::string withNul("a\0b \xE3\x82\xB5\xF0\x9F\x98\x80", 11);
  // A number given directly is turned into text, so 42 gives "42", but a number inside a raw value
  // gives empty text: the wrapper is opened for a text only.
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
    reads.clear();
    std::map<std::string, objc::Ref> attributes;
    if (c.value) attributes["accessibilityValue"] = *c.value;
    // Calls the text helper directly, without the walk, so the log holds nothing but this one
    // attribute's read.
    EXPECT_EQ(platform::element::text(element("e", attributes), "accessibilityValue"), c.text);
    // Sent only to an element that responds to it.
    EXPECT_EQ(reads, c.value ? std::vector<std::string>{"e msg accessibilityValue"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace glimra::accessibility
