// Queries over one captured tree, the element under a point, and the match
// objects: pure functions of the records.
#include "accessibility/query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace glimra::accessibility {
namespace {

using Path = std::vector<std::size_t>;

AXNode element(std::string role, std::string label, std::string value, std::string identifier,
               std::vector<double> frame, bool enabled = true, std::vector<std::string> actions = {},
               std::vector<AXNode> children = {}) {
  AXNode n;
  n.role = std::move(role);
  n.label = std::move(label);
  n.value = std::move(value);
  n.identifier = std::move(identifier);
  n.frame = std::move(frame);
  n.enabled = enabled;
  n.actions = std::move(actions);
  n.children = std::move(children);
  return n;
}

// A small app: a form with a caption, a field and a disabled button; a
// button whose label is not ASCII; an element with every text empty; one
// whose label is not well-formed UTF-8 (the document writes "Bad\uFFFD").
AXNode app() {
  AXNode form = element("AXGroup", "", "", "form", {0, 40, 390, 700}, true, {},
                        {
                            element("AXStaticText", "Email", "", "", {20, 60, 100, 20}),
                            element("AXTextField", "Email", "ann@Example.com", "email", {20, 90, 350, 44}, true,
                                    {"AXPress", "AXShowMenu"}),
                            element("AXButton", "Sign In", "", "signIn", {20, 150, 350, 50}, false, {"AXPress"}),
                        });
  return element("AXApplication", "App", "", "app", {0, 0, 390, 844}, true, {},
                 {
                     form,
                     element("AXButton", "Caf\xC3\xA9 CAF\xC3\x89", "", "cafe", {0, 800, 195, 44}, true, {"AXPress"}),
                     element("", "", "", "", {0, 0, 0, 0}),
                     element("AXCell", "Bad\xFF", "", "bad", {0, 0, 1, 1}),
                 });
}

Query parsed(const std::vector<std::string>& words) {
  auto q = parseQuery(words);
  if (auto* e = std::get_if<QueryError>(&q)) ADD_FAILURE() << "refused " << e->word;
  return std::get<Query>(q);
}

std::vector<Path> paths(const std::vector<Match>& matches) {
  std::vector<Path> out;
  for (const Match& m : matches) out.push_back(m.path);
  return out;
}

TEST(Query, MatchesInDocumentOrder) {
  struct Case {
    std::vector<std::string> words;
    std::vector<Path> found;
  };
  const AXNode root = app();
  const Path ROOT{}, FORM{0}, CAPTION{0, 0}, FIELD{0, 1}, SIGN_IN{0, 2}, CAFE{1}, EMPTY{2}, BAD{3};
  const std::vector<Case> cases = {
      {{}, {ROOT, FORM, CAPTION, FIELD, SIGN_IN, CAFE, EMPTY, BAD}},
      {{"role=AXButton"}, {SIGN_IN, CAFE}},
      {{"role=axbutton"}, {}},
      {{"role~axbut"}, {SIGN_IN, CAFE}},
      {{"label=Email"}, {CAPTION, FIELD}},
      {{"label=email"}, {}},
      {{"label~MAIL"}, {CAPTION, FIELD}},
      {{"label=Sign"}, {}},
      {{"label~sign in"}, {SIGN_IN}},
      {{"value=ann@Example.com"}, {FIELD}},
      {{"value~EXAMPLE"}, {FIELD}},
      {{"identifier=signIn"}, {SIGN_IN}},
      {{"id=signIn"}, {SIGN_IN}},
      {{"id~SIGNin"}, {SIGN_IN}},
      {{"text=email"}, {FIELD}},  // its identifier
      {{"text=Email"}, {CAPTION, FIELD}},
      {{"text~example"}, {FIELD}},  // its value
      {{"action=AXPress"}, {FIELD, SIGN_IN, CAFE}},
      {{"action=AXShow"}, {}},
      {{"action~showmenu"}, {FIELD}},
      {{"enabled=false"}, {SIGN_IN}},
      {{"enabled=true", "role=AXButton"}, {CAFE}},
      // Non-ASCII letters are compared byte for byte: é is not É.
      {{"label=Caf\xC3\xA9 CAF\xC3\x89"}, {CAFE}},
      {{"label~caf\xC3\xA9"}, {CAFE}},
      {{"label~caf\xC3\x89"}, {CAFE}},
      {{"label~\xC3\xA9 caf\xC3\xA9"}, {}},
      // Empty values: = matches the empty text only, ~ every text.
      {{"label="}, {FORM, EMPTY}},
      {{"role="}, {EMPTY}},
      {{"role~"}, {ROOT, FORM, CAPTION, FIELD, SIGN_IN, CAFE, EMPTY, BAD}},
      // The text as the document writes it, repaired.
      {{"label=Bad\xEF\xBF\xBD"}, {BAD}},
      {{"label~d\xEF\xBF\xBD"}, {BAD}},
      // The first = or ~ splits: the rest is the value.
      {{"value~@Example.com"}, {FIELD}},
      {{"value=ann@Example.com~"}, {}},
      {{"index=0"}, {ROOT}},
      {{"role=AXButton", "index=1"}, {CAFE}},
      {{"index=1", "role=AXButton"}, {CAFE}},
      {{"role=AXButton", "index=2"}, {}},
      {{"index=007"}, {BAD}},
      {{"index=99999999999999999999999"}, {}},
      {{"label~e", "role=AXTextField"}, {FIELD}},
      {{"label=Email", "enabled=false"}, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "] ";
    EXPECT_EQ(paths(find(root, parsed(c.words))), c.found) << shown;
  }
}

TEST(Query, RefusesWordsThatAreNoCriterion) {
  const std::vector<std::vector<std::string>> cases = {
      {"Email"},  // no = or ~
      {""},
      {"10"},  // numbers are criteria too
      {"=x"},  // no key
      {"lable=x"},
      {"Label=x"},  // keys are lower case
      {"enabled=yes"},
      {"enabled=True"},
      {"enabled~true"},
      {"enabled="},
      {"index="},
      {"index=-1"},
      {"index=1.0"},
      {"index=+1"},
      {"index= 1"},
      {"index=\xD9\xA1"},  // a digit, but not ASCII
      {"index~1"},
      {"count=2"},  // tap-on's option, not a key
  };
  for (const auto& words : cases) {
    auto q = parseQuery(words);
    ASSERT_TRUE(std::holds_alternative<QueryError>(q)) << words[0];
    EXPECT_EQ(std::get<QueryError>(q).word, words[0]);
  }
  // A key given twice, id and identifier being one: the second is named.
  struct Twice {
    std::vector<std::string> words;
    std::string word;
  };
  const std::vector<Twice> twice = {
      {{"label=a", "role=b", "label~c"}, "label~c"},
      {{"id=a", "identifier=a"}, "identifier=a"},
      {{"identifier=a", "id~a"}, "id~a"},
      {{"index=0", "index=0"}, "index=0"},
      {{"enabled=true", "enabled=false"}, "enabled=false"},
      {{"text=a", "label=a", "text~b"}, "text~b"},
      // The first bad word is named, not a later one.
      {{"role=a", "bogus", "lable=x"}, "bogus"},
  };
  for (const auto& c : twice) {
    auto q = parseQuery(c.words);
    ASSERT_TRUE(std::holds_alternative<QueryError>(q)) << c.word;
    EXPECT_EQ(std::get<QueryError>(q).word, c.word);
  }
}

TEST(Query, MatchesHoldTheNodeFoundAndItsPath) {
  AXNode leaf = element("AXButton", "Deep", "", "", {1, 1, 1, 1});
  AXNode chain = element(
      "AXGroup", "", "", "", {0, 0, 9, 9}, true, {},
      {element("AXGroup", "", "", "", {0, 0, 9, 9}), element("AXGroup", "", "", "", {0, 0, 9, 9}, true, {}, {leaf})});
  AXNode root =
      element("AXApplication", "", "", "", {0, 0, 9, 9}, true, {}, {element("AXOther", "", "", "", {}), chain});
  std::vector<Match> found = find(root, parsed({"label=Deep"}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, (Path{1, 1, 0}));
  EXPECT_EQ(found[0].node, &root.children[1].children[1].children[0]);
}

TEST(ElementAt, TheLastElementWhoseFrameHoldsThePoint) {
  // parent [0,0,100,100] > child [10,10,50,50] > grandchild [20,20,10,10];
  // a later sibling of the parent's child [40,40,40,40] covers part of the
  // child; a zero-size element sits at (70,70); one of negative width.
  AXNode grandchild = element("", "grandchild", "", "", {20, 20, 10, 10});
  AXNode child = element("", "child", "", "", {10, 10, 50, 50}, true, {}, {grandchild});
  AXNode later = element("", "later", "", "", {40, 40, 40, 40});
  AXNode empty = element("", "empty", "", "", {70, 70, 0, 0});
  AXNode flat = element("", "flat", "", "", {70, 70, 10, 0});
  AXNode negative = element("", "negative", "", "", {90, 0, -5, 5});
  AXNode root = element("", "root", "", "", {0, 0, 100, 100}, true, {}, {child, later, empty, flat, negative});
  struct Case {
    double x, y;
    std::string label;  // "" for none
  };
  const std::vector<Case> cases = {
      {5, 5, "root"},
      {0, 0, "root"},  // the left and top edges are inside
      {99.5, 99.999, "root"},
      {100, 50, ""},  // the right edge is outside
      {50, 100, ""},  // the bottom edge too
      {-0.0, 0, "root"},
      {15, 15, "child"},
      {20, 20, "grandchild"},  // the child's child over the child
      {29.99, 29.99, "grandchild"},
      {30, 25, "child"},
      {45, 45, "later"},  // a later sibling over an earlier one's child
      {10, 59.9, "child"},
      {79.9, 79.9, "later"},
      {80, 79.9, "root"},
      {70, 70, "later"},  // zero-size frames hold no point
      {88, 2, "root"},
      {std::nan(""), 5, ""},
      {std::numeric_limits<double>::infinity(), 5, ""},
  };
  for (const Case& c : cases) {
    std::optional<Match> under = elementAt(root, c.x, c.y);
    EXPECT_EQ(under ? under->node->label : "", c.label) << c.x << ", " << c.y;
  }
  EXPECT_EQ(elementAt(root, 45, 45)->path, (Path{1}));
  EXPECT_EQ(elementAt(root, 25, 25)->path, (Path{0, 0}));
  EXPECT_EQ(elementAt(root, 1, 1)->path, Path{});

  // The root alone, and a root without a size.
  AXNode alone = element("", "alone", "", "", {10, 10, 5, 5});
  EXPECT_EQ(elementAt(alone, 12, 12)->node->label, "alone");
  EXPECT_FALSE(elementAt(alone, 9, 12));
  EXPECT_FALSE(elementAt(AXNode{}, 0, 0));
}

TEST(Unusable, TheCapturesErrorOrTheFallbacksWord) {
  AXTree failed;
  failed.error = "no-translation-object";
  EXPECT_EQ(unusable(failed), "no-translation-object");

  AXTree good;
  good.screen = {390, 844};
  good.root = app();
  EXPECT_EQ(unusable(good), std::nullopt);

  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")}) {
    AXTree deep = good;
    deep.root->children[0].children[2].frame[3] = bad;
    EXPECT_EQ(unusable(deep), "encode-failed");
    EXPECT_EQ(emit(deep), FALLBACK_DOCUMENT) << "the same trees as axtree's fallback";
    AXTree screen = good;
    screen.screen[0] = bad;
    EXPECT_EQ(unusable(screen), "encode-failed");
  }
}

TEST(EmitMatch, TheNodesFieldsThenItsPath) {
  AXNode root = app();
  std::vector<Match> found = find(root, parsed({"action=AXPress"}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(emitMatch(found[0]),
            R"({"role":"AXTextField","label":"Email","value":"ann@Example.com","identifier":"email",)"
            R"("frame":[20,90,350,44],"enabled":true,"actions":["AXPress","AXShowMenu"],"path":[0,1]})");
  EXPECT_EQ(emitMatches({found[1], found[2]}),
            R"([{"role":"AXButton","label":"Sign In","value":"","identifier":"signIn","frame":[20,150,350,50],)"
            R"("enabled":false,"actions":["AXPress"],"path":[0,2]},)"
            R"({"role":"AXButton","label":")"
            "Caf\xC3\xA9 CAF\xC3\x89"
            R"(","value":"","identifier":"cafe",)"
            R"("frame":[0,800,195,44],"enabled":true,"actions":["AXPress"],"path":[1]}])");
  EXPECT_EQ(emitMatches({}), "[]");
  // The root's path is empty; texts are escaped and repaired, numbers
  // written as in the document.
  AXNode odd = element("A\"/\n", "Bad\xFF", "", "", {-0.0, 0.1, 1e21, 5e-324});
  EXPECT_EQ(emitMatch(Match{&odd, {}}), R"({"role":"A\"\/\n","label":"Bad)"
                                        "\xEF\xBF\xBD"
                                        R"(","value":"","identifier":"",)"
                                        R"("frame":[-0,0.1,1e21,5e-324],"enabled":true,"actions":[],"path":[]})");
  std::string deep = emitMatch(Match{&odd, {199, 0, 18446744073709551615u}});
  EXPECT_EQ(deep.substr(deep.find(R"("path")")), R"("path":[199,0,18446744073709551615]})");
}

}  // namespace
}  // namespace glimra::accessibility
