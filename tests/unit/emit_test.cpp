/*
 * Checks the JSON that emit writes for an accessibility tree, mainly by comparing whole documents
 * byte for byte, which pins key order, escaping, number format and the absence of whitespace.
 * Small builders make the input trees, while the expected text is joined from literals that do not
 * pass through emit. Parameterized suites run tables of documents, texts, numbers and non-finite
 * values through shared test bodies, and other tests sweep generated inputs over positions, sizes
 * and magnitudes. A number that is not finite replaces the whole result with one fixed error
 * document. The tests share only constants, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "accessibility/tree.h"

namespace glimra::accessibility {
namespace {

using namespace std::string_literals;

constexpr double INF = std::numeric_limits<double>::infinity();
// The trailing underscore is needed because NAN is a macro from <cmath>.
constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();

// A default node as emit must write it: empty strings and lists are still written, the frame is
// four zeros and enabled is true. It is spliced into larger documents as an object, without quotes
// around it.
const std::string DEFAULT_NODE =
    R"({"role":"","label":"","value":"","identifier":"","frame":[0,0,0,0],"enabled":true,"actions":[],"children":[]})";

// Leaves error unset, so the document ends after the root unless the caller sets an error
// afterwards.
AXTree withRoot(AXNode root, std::vector<double> screen = {0, 0}) {
  AXTree t;
  t.screen = std::move(screen);
  t.root = std::move(root);
  return t;
}

AXNode labelled(std::string label) {
  AXNode n;
  n.label = std::move(label);
  return n;
}

// The document of a root whose label alone is set.
std::string labelDocument(const std::string& escaped) {
  // The argument goes in verbatim, so the caller must pass text that is already escaped. Escaping
  // it here would let the same mistake appear on both sides of a comparison.
  return R"({"screen":[0,0],"root":{"role":"","label":")" + escaped +
         R"(","value":"","identifier":"","frame":[0,0,0,0],"enabled":true,"actions":[],"children":[]}})";
}

// The tree is stored ready built, so odd shapes such as a missing root can sit in the same table
// as full trees.
struct DocumentCase {
  const char* name;
  AXTree tree;
  std::string expected;
};
// Test names show the case, not its bytes.
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class EmitDocument : public testing::TestWithParam<DocumentCase> {};

TEST_P(EmitDocument, WritesExactBytes) {
  // A change in field order or an added space fails here even if the JSON still means the same.
  EXPECT_EQ(emit(GetParam().tree), GetParam().expected);
}

// Leaves root unset, which must drop the "root" key altogether rather than write null. The screen
// keeps its default of two zeros.
AXTree errorTree(std::string reason) {
  AXTree t;
  t.error = std::move(reason);
  return t;
}

// Mixes set and unset fields, a disabled node, fractional and whole coordinates, and two children
// whose order must survive: the field is written before the button, as in the list.
AXTree fullTree() {
  AXNode button;
  button.role = "AXButton";
  button.label = "Sign in";
  button.identifier = "login.submit";
  button.frame = {16, 700.5, 358, 44};
  button.actions = {"AXPress", "AXScrollToVisible"};
  AXNode field;
  field.role = "AXTextField";
  field.value = "ann@example.com";
  field.enabled = false;
  field.frame = {16, 600, 358, 44.333333333333336};
  AXNode app;
  app.role = "AXApplication";
  app.label = "Demo";
  app.frame = {0, 0, 390, 844};
  app.children = {field, button};
  return withRoot(app, {390, 844});
}

// Both optional parts are present, which shows that root is written before error and that neither
// suppresses the other.
AXTree rootAndError() {
  AXTree t = withRoot(AXNode{}, {1, 2});
  t.error = "late-failure";
  return t;
}

// An error is written when it is set, not when it has text: EmptyErrorText still expects
// "error":"". With neither root nor error, only the screen remains.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EmitDocument,
    testing::Values(
        DocumentCase{"AllDefaultNode", withRoot(AXNode{}),
                     R"({"screen":[0,0],"root":)" + DEFAULT_NODE + "}"},
        DocumentCase{"ErrorOnly", errorTree("no-root-element"),
                     R"({"screen":[0,0],"error":"no-root-element"})"},
        DocumentCase{"NeitherRootNorError", AXTree{}, R"({"screen":[0,0]})"},
        DocumentCase{"RootAndError", rootAndError(),
                     R"({"screen":[1,2],"root":)" + DEFAULT_NODE + R"(,"error":"late-failure"})"},
        DocumentCase{"EmptyErrorText", errorTree(""), R"({"screen":[0,0],"error":""})"},
        DocumentCase{"FullTree", fullTree(),
                     R"({"screen":[390,844],"root":{"role":"AXApplication","label":"Demo","value":"",)"
                     R"("identifier":"","frame":[0,0,390,844],"enabled":true,"actions":[],"children":[)"
                     R"({"role":"AXTextField","label":"","value":"ann@example.com","identifier":"",)"
                     R"("frame":[16,600,358,44.333333333333336],"enabled":false,"actions":[],"children":[]},)"
                     R"({"role":"AXButton","label":"Sign in","value":"","identifier":"login.submit",)"
                     R"("frame":[16,700.5,358,44],"enabled":true,"actions":["AXPress","AXScrollToVisible"],)"
                     R"("children":[]}]}})"},
        DocumentCase{"FrameExample", withRoot([] {
                       // The lambda is called on the spot so that a single field of a node can be
                       // changed inside the table.
                       AXNode n;
                       n.frame = {0.5, 20, 390, 44.333333333333336};
                       return n;
                     }()),
                     R"({"screen":[0,0],"root":{"role":"","label":"","value":"","identifier":"",)"
                     R"("frame":[0.5,20,390,44.333333333333336],"enabled":true,"actions":[],"children":[]}})"},
        // The writer takes lists of any length, though capture always
        // gives four and two.
        DocumentCase{"OddListLengths", withRoot([] {
                       AXNode n;
                       // Clears the default four zeros, so the frame must come out as [] with no
                       // stray comma.
                       n.frame = {};
                       return n;
                     }(), {7}),
                     R"({"screen":[7],"root":{"role":"","label":"","value":"","identifier":"",)"
                     R"("frame":[],"enabled":true,"actions":[],"children":[]}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Emit, ErrorDocumentIs42Bytes) {
  // Counted out: 15 bytes for the opening brace and screen, 1 for the comma, 8 for the error key
  // and colon, 17 for the quoted reason and 1 for the closing brace make 42.
  EXPECT_EQ(emit(errorTree("no-root-element")).size(), 42u);
}

// Both texts are std::string, so a case can hold a NUL byte. Such a literal needs the s suffix,
// since a plain literal would be cut at the first NUL when converted.
struct TextCase {
  const char* name;
  std::string raw;
  std::string escaped;
};
// Test names show the case, not its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class EmitText : public testing::TestWithParam<TextCase> {};

TEST_P(EmitText, InLabel) {
  // The label has fields on both sides, so an escape that swallowed its closing quote would spoil
  // the rest of the document.
  EXPECT_EQ(emit(withRoot(labelled(GetParam().raw))), labelDocument(GetParam().escaped));
}

// Every text field and the error go through the same rules.
TEST_P(EmitText, InEveryTextField) {
  const std::string& raw = GetParam().raw;
  const std::string& e = GetParam().escaped;
  AXNode n;
  n.role = n.label = n.value = n.identifier = raw;
  // Two equal actions also check the comma between list entries when the text next to it needs
  // escaping.
  n.actions = {raw, raw};
  AXTree t = withRoot(n);
  t.error = raw;
  EXPECT_EQ(emit(t), R"({"screen":[0,0],"root":{"role":")" + e + R"(","label":")" + e + R"(","value":")" + e +
                         R"(","identifier":")" + e + R"(","frame":[0,0,0,0],"enabled":true,"actions":[")" + e +
                         R"(",")" + e + R"("],"children":[]},"error":")" + e + R"("})");
}

// Repair counts follow which bytes could still start a valid sequence. In CutShortBeforeAscii, F0
// 9F 91 is a valid beginning, so the three bytes become one U+FFFD and the z survives. In
// Surrogate, ED cannot be followed by A0, so ED, A0 and 80 are replaced one by one, giving three.
// The byte 7F is not escaped, although it is a control character.
INSTANTIATE_TEST_SUITE_P(
    Escapes, EmitText,
    testing::Values(
        TextCase{"Plain", "Sign in", "Sign in"},
        TextCase{"Solidus", "a/b", R"(a\/b)"},
        TextCase{"Quote", R"(say "hi")", R"(say \"hi\")"},
        TextCase{"Backslash", R"(C:\dir)", R"(C:\\dir)"},
        TextCase{"NamedEscapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
        TextCase{"LineFeedInLabel", "two\nlines", R"(two\nlines)"},
        TextCase{"NulInside", "a\0b"s, R"(a\u0000b)"},
        TextCase{"EveryControlCharacter",
                 "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                 "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f"s,
                 R"(\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
                 R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f)"
                 "\x7f"},
        TextCase{"EscapesAtBothEnds", "/x\"", R"(\/x\")"},
        TextCase{"OnlyEscapes", "//\\\\", R"(\/\/\\\\)"},
        TextCase{"Japanese", "ログイン", "ログイン"},
        TextCase{"Emoji", "OK 👍🏽", "OK 👍🏽"},
        TextCase{"AllUtf8Lengths", "\u00e9\u20ac\U0001F600\U0010FFFF", "\u00e9\u20ac\U0001F600\U0010FFFF"},
        TextCase{"NonAsciiBesideEscape", "日本/語\n", "日本\\/語\\n"},
        // Ill-formed bytes are repaired, each maximal bad subpart to U+FFFD.
        TextCase{"StrayContinuation", "a\x80z", "a\uFFFDz"},
        TextCase{"InvalidByte", "\xff", "\uFFFD"},
        TextCase{"CutShortAtEnd", "ab\xe3\x83", "ab\uFFFD"},
        TextCase{"CutShortBeforeAscii", "\xf0\x9f\x91z", "\uFFFDz"},
        TextCase{"Overlong", "\xc0\xaf", "\uFFFD\uFFFD"},
        TextCase{"Surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        TextCase{"PastMaxScalar", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        TextCase{"RepairKeepsEscapes", "/\xff\"ok\n", "\\/\uFFFD\\\"ok\\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each byte that needs an escape, and a non-ASCII letter, at every position
// of texts short and long, so that none is lost at a word edge of the scan.
TEST(Emit, EscapesAtEveryPosition) {
  // Pairs of raw and expected text. 7F and é must pass unchanged, and the lone FF is repaired
  // instead of escaped.
  std::vector<std::pair<std::string, std::string>> marked = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"/", "\\/"}, {"\b", "\\b"}, {"\f", "\\f"},
      {"\n", "\\n"}, {"\r", "\\r"}, {"\t", "\\t"}, {"\x7f", "\x7f"}, {"é", "é"}, {"\xff", "\uFFFD"}};
  for (int c = 0; c < 0x20; ++c) {
    if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') continue;
    // Six characters and the terminating NUL need 7 bytes, so 8 are enough.
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", c);
    marked.push_back({std::string(1, static_cast<char>(c)), hex});
  }
  for (const auto& [raw, escaped] : marked) {
    // The length counts only the filler around the mark. Lengths 0 to 23 with every insertion
    // point, both ends included, give 300 texts for each mark.
    for (size_t length = 0; length < 24; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        // Different letters before and after show whether a byte was lost, repeated or moved
        // across the mark.
        std::string before(at, 'a'), after(length - at, 'z');
        SCOPED_TRACE(testing::Message() << "escape " << escaped << " at " << at << " of " << length);
        // An assertion that stops the test keeps one broken escape from producing thousands of
        // failures.
        ASSERT_EQ(emit(withRoot(labelled(before + raw + after))), labelDocument(before + escaped + after));
      }
    }
  }
}

TEST(Emit, TwoEscapesAtEveryPairOfPositions) {
  // Here the length includes both marks, so it starts at 2. With i below j, the line feed comes
  // before the solidus, from neighbours to opposite ends.
  for (size_t length = 2; length < 20; ++length) {
    for (size_t i = 0; i < length; ++i) {
      for (size_t j = i + 1; j < length; ++j) {
        std::string raw(length, 'q'), escaped;
        raw[i] = '\n';
        raw[j] = '/';
        for (char c : raw) escaped += c == '\n' ? "\\n" : c == '/' ? "\\/" : std::string(1, c);
        ASSERT_EQ(emit(withRoot(labelled(raw))), labelDocument(escaped)) << i << " " << j << " of " << length;
        std::string wide = raw;
        // One byte becomes three, so the same positions are tried again with a multi-byte
        // character after an escape, and the text grows by two bytes.
        wide.replace(j, 1, "語");
        // The expected text holds exactly one escaped solidus, as the line feed's escape contains
        // no "\/", so find hits the right place. This must follow the first assertion, which still
        // needs the solidus.
        escaped.replace(escaped.find("\\/"), 2, "語");
        ASSERT_EQ(emit(withRoot(labelled(wide))), labelDocument(escaped)) << i << " " << j << " of " << length;
      }
    }
  }
}

// Each byte that needs an escape followed by each printable byte, at every
// position: the scan must flag neither the byte after an escape nor lose it
// (a borrow from a control, '"', '\\' or '/' once hid ' ', '#', ']' and '.').
TEST(Emit, EveryByteAfterEachSpecialAtEveryPosition) {
  // A small separate table of the expected escapes. It covers just the special bytes used below,
  // and the default passes the others through.
  auto escape = [](char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '/': return "\\/";
      case '\n': return "\\n";
      case '\t': return "\\t";
      case '\0': return "\\u0000";
      case '\x1f': return "\\u001f";
      default: return std::string(1, c);
    }
  };
  for (char special : {'"', '\\', '/', '\n', '\t', '\0', '\x1f'}) {
    // The next byte may itself be a quote, backslash or solidus, so the expected text is built by
    // escaping the whole string and not only the special byte.
    for (char next = 0x20; next < 0x7f; ++next) {
      for (size_t length = 2; length < 20; ++length) {
        // Stopping one short of the end keeps the pair inside the text. Lengths 2 to 19 give 171
        // placements for each pair of bytes.
        for (size_t at = 0; at + 1 < length; ++at) {
          std::string raw(length, 'q');
          raw[at] = special;
          raw[at + 1] = next;
          std::string escaped;
          for (char c : raw) escaped += escape(c);
          ASSERT_EQ(emit(withRoot(labelled(raw))), labelDocument(escaped))
              << "byte " << int(next) << " after " << int(special) << " at " << at << " of " << length;
        }
      }
    }
  }
}

TEST(Emit, PrintableAsciiIsCleanButThree) {
  std::string raw, escaped;
  for (char c = 0x20; c < 0x7f; ++c) {
    raw += c;
    if (c == '"' || c == '\\' || c == '/') escaped += '\\';
    escaped += c;
  }
  // Doubling the text puts each of the 95 characters at a second offset. As 95 is not a multiple
  // of 8, that offset falls at another place within an eight-byte word.
  EXPECT_EQ(emit(withRoot(labelled(raw + raw))), labelDocument(escaped + escaped));
}

struct NumberCase {
  const char* name;
  double value;
  // The exact expected spelling, kept as text because many spellings read back as the same double.
  const char* text;
};
// Test names show the case, not its bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class EmitNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(EmitNumber, InScreen) {
  AXTree t;
  // The 1 after the value makes a comma follow it, so stray characters at the number's end would
  // show.
  t.screen = {GetParam().value, 1};
  EXPECT_EQ(emit(t), R"({"screen":[)"s + GetParam().text + ",1]}");
}

// Magnitudes from 1e-6 up to but not including 1e21 are written plainly, others with an exponent
// that has no plus sign. Large integers show the shortest digits padded with zeros, not the exact
// value: 2^63 is 9223372036854775808 but is written 9223372036854776000, which still reads back as
// the same double.
INSTANTIATE_TEST_SUITE_P(
    Numbers, EmitNumber,
    testing::Values(
        NumberCase{"Zero", 0.0, "0"},
        // "-0" is the shortest text that reads back as -0.0 itself.
        NumberCase{"NegativeZero", -0.0, "-0"},
        NumberCase{"Integral", 844.0, "844"},
        NumberCase{"NegativeIntegral", -20.0, "-20"},
        NumberCase{"Half", 390.5, "390.5"},
        NumberCase{"NegativeHalfBelowOne", -0.5, "-0.5"},
        NumberCase{"HalfBelowOne", 0.5, "0.5"},
        NumberCase{"Tenth", 0.1, "0.1"},
        NumberCase{"Third", 22.333333333333332, "22.333333333333332"},
        NumberCase{"ZeroPointOnePlusZeroPointTwo", 0.1 + 0.2, "0.30000000000000004"},
        NumberCase{"Quarter", -123456789.125, "-123456789.125"},
        NumberCase{"LargestHalf", 4503599627370495.5, "4503599627370495.5"},
        NumberCase{"TwoTo53", 9007199254740992.0, "9007199254740992"},
        NumberCase{"MinusTwoTo53", -9007199254740992.0, "-9007199254740992"},
        NumberCase{"TwoTo53Plus2", 9007199254740994.0, "9007199254740994"},
        NumberCase{"TwoTo63", 9223372036854775808.0, "9223372036854776000"},
        NumberCase{"LargeIntegralShortDigits", 1.2345678901234567e20, "123456789012345670000"},
        NumberCase{"TenTo20", 1e20, "100000000000000000000"},
        NumberCase{"LargestBelow1e21", 999999999999999868928.0, "999999999999999900000"},
        NumberCase{"TenTo21", 1e21, "1e21"},
        NumberCase{"LargeWithFraction", -1.5e300, "-1.5e300"},
        NumberCase{"Max", 1.7976931348623157e308, "1.7976931348623157e308"},
        NumberCase{"OneMillionth", 1e-6, "0.000001"},
        NumberCase{"SmallPlain", 1.25e-6, "0.00000125"},
        NumberCase{"TenMillionth", 1e-7, "1e-7"},
        NumberCase{"SmallWithDigits", -1.5e-7, "-1.5e-7"},
        NumberCase{"SmallestNormal", 2.2250738585072014e-308, "2.2250738585072014e-308"},
        NumberCase{"SmallestSubnormal", 5e-324, "5e-324"}),
    [](const auto& info) { return std::string(info.param.name); });

// Wraps the leaf depth times, giving depth + 1 levels. The leaf's x is the only value that varies.
AXTree deepTree(int depth, double leafX) {
  AXNode leaf;
  leaf.frame = {leafX, 0, 1, 1};
  for (int i = 0; i < depth; ++i) {
    AXNode parent;
    // The chain is the second child, so a complete sibling is written before each descent. The
    // leaf is moved from here and gets its new value on the next line.
    parent.children = {AXNode{}, std::move(leaf)};
    leaf = std::move(parent);
  }
  return withRoot(std::move(leaf), {390, 844});
}

struct NonFiniteCase {
  const char* name;
  AXTree tree;
};
// Test names show the case, not its bytes.
void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

class EmitNonFinite : public testing::TestWithParam<NonFiniteCase> {};

TEST_P(EmitNonFinite, GivesTheFallback) {
  std::string out = emit(GetParam().tree);
  // The fallback does not depend on the tree: its screen is [0,0] even where the input had
  // another, and nothing written before the bad number may remain.
  EXPECT_EQ(out, R"({"screen":[0,0],"root":null,"error":"encode-failed"})");
  EXPECT_EQ(out.size(), 52u);
}

AXTree screenOnly(std::vector<double> screen) {
  AXTree t;
  t.screen = std::move(screen);
  // The error already set here must give way to "encode-failed".
  t.error = "no-root-element";
  return t;
}

AXTree rootFrame(double x) {
  AXNode n;
  // The value goes last in the frame, after three finite numbers, so the failure comes when part
  // of the document has been produced.
  n.frame = {0, 0, 390, x};
  return withRoot(n);
}

// Covers both infinities and NaN of either sign, in the screen, in the root's frame and in a leaf
// below 40 parents.
INSTANTIATE_TEST_SUITE_P(
    Values, EmitNonFinite,
    testing::Values(NonFiniteCase{"ScreenInfinity", screenOnly({INF, 844})},
                    NonFiniteCase{"ScreenNaN", screenOnly({390, NAN_})},
                    NonFiniteCase{"ScreenNegativeInfinity", screenOnly({-INF, 0})},
                    NonFiniteCase{"RootFrameNegativeInfinity", rootFrame(-INF)},
                    NonFiniteCase{"RootFrameNaN", rootFrame(-NAN_)},
                    NonFiniteCase{"DeepChildInfinity", deepTree(40, INF)},
                    NonFiniteCase{"DeepChildNaN", deepTree(12, NAN_)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Emit, FiniteDeepTreeIsWrittenWhole) {
  // 41 levels, the deepest capture can give.
  std::string expected = R"({"role":"","label":"","value":"","identifier":"","frame":[2.5,0,1,1],)"
                         R"("enabled":true,"actions":[],"children":[]})";
  // Builds the expected text from the inside out, in step with deepTree: each round puts a default
  // sibling and the previous text inside a new parent.
  for (int i = 0; i < 40; ++i)
    expected = R"({"role":"","label":"","value":"","identifier":"","frame":[0,0,0,0],"enabled":true,)"
               R"("actions":[],"children":[)" + DEFAULT_NODE + "," + expected + "]}";
  EXPECT_EQ(emit(deepTree(40, 2.5)), R"({"screen":[390,844],"root":)" + expected + "}");
}

// Documents far beyond the first buffer: many children, and long texts
// whose escapes land on either side of a growth.
TEST(Emit, LargeDocumentsGrowTheBuffer) {
  AXNode wide;
  // A default node takes 109 bytes, so 5000 of them with their commas come to about 550,000 bytes.
  wide.children.assign(5000, AXNode{});
  std::string children;
  for (int i = 0; i < 5000; ++i) children += (i ? "," : "") + DEFAULT_NODE;
  EXPECT_EQ(emit(withRoot(wide)),
            R"({"screen":[0,0],"root":{"role":"","label":"","value":"","identifier":"","frame":[0,0,0,0],)"
            R"("enabled":true,"actions":[],"children":[)" + children + "]}}");

  std::string raw, escaped;
  for (int i = 0; i < 20000; ++i) {
    // Each round turns 7 raw bytes into 13 written ones: two letters, a two-byte escape, a
    // six-byte escape and a three-byte character copied as it is. The total grows from 140,000 to
    // 260,000 bytes.
    raw += "ab/\x01日";
    escaped += "ab\\/\\u0001日";
  }
  EXPECT_EQ(emit(withRoot(labelled(raw))), labelDocument(escaped));
  // Every byte is escaped here, so no run of plain text can be copied, and the output is twice the
  // input.
  EXPECT_EQ(emit(withRoot(labelled(std::string(100000, '\n')))), labelDocument([] {
              std::string s;
              for (int i = 0; i < 100000; ++i) s += "\\n";
              return s;
            }()));
  // A long text repaired after most of it was written.
  EXPECT_EQ(emit(withRoot(labelled(std::string(50000, '/') + "\xff"))), labelDocument([] {
              std::string s;
              for (int i = 0; i < 50000; ++i) s += "\\/";
              return s + "\uFFFD";
            }()));
}

// Numbers of the longest form, and screens of every length from 1 to 240
// bytes more, move each key and number of the children across every offset
// of the buffer's room: each is written whole (ASan reports any write past
// the buffer).
TEST(Emit, EveryKeyFitsAtTheEndOfTheBuffer) {
  // A sign, 17 significant digits, the point and a four-character exponent after the e fill the 24
  // bytes.
  constexpr double LONG = -4.9406564584124654e-300;
  const std::string longText = "-4.9406564584124654e-300";  // 24 bytes
  AXNode child;
  child.frame = {LONG, LONG, LONG, LONG};
  // A non-empty list makes the actions key be followed by text rather than by the closing bracket.
  child.actions = {"x"};
  const std::string childText = R"({"role":"","label":"","value":"","identifier":"","frame":[)" + longText + "," +
                                longText + "," + longText + "," + longText +
                                R"(],"enabled":true,"actions":["x"],"children":[]})";
  AXNode root;
  std::string childrenText;
  for (int i = 0; i < 8; ++i) {
    root.children.push_back(child);
    childrenText += (i ? "," : "") + childText;
  }
  const std::string rootText = R"({"role":"","label":"","value":"","identifier":"","frame":[0,0,0,0],)"
                               R"("enabled":true,"actions":[],"children":[)" + childrenText + "]}";
  for (int longs = 0; longs < 16; ++longs) {
    for (int digits = 1; digits <= 15; ++digits) {
      // The numbers inside the screen's brackets take 25 * longs + digits bytes, since each long
      // number brings a comma. Two long numbers and three digits give 53, which moves everything
      // after the screen by that much.
      std::vector<double> screen(static_cast<size_t>(longs), LONG);
      // A power of ten is a 1 with digits - 1 zeros, so its written length can be chosen. The
      // largest is 1e14, well inside plain notation.
      screen.push_back(std::pow(10.0, digits - 1));
      std::string screenText;
      for (int i = 0; i < longs; ++i) screenText += longText + ",";
      screenText += "1" + std::string(static_cast<size_t>(digits - 1), '0');
      // A failure does not stop the loops, so the report shows every combination that goes wrong.
      EXPECT_EQ(emit(withRoot(root, screen)), R"({"screen":[)" + screenText + R"(],"root":)" + rootText + "}")
          << longs << " long numbers, " << digits << " digits";
    }
  }
}

TEST(Emit, KeyNamesAreTheFieldNames) {
  using N = AXNode::CodingKeys;
  using T = AXTree::CodingKeys;
  // The names are also the JSON keys that the documents above spell out, so renaming one changes
  // the format for its readers.
  EXPECT_EQ(keyName(N::role), "role");
  EXPECT_EQ(keyName(N::label), "label");
  EXPECT_EQ(keyName(N::value), "value");
  EXPECT_EQ(keyName(N::identifier), "identifier");
  EXPECT_EQ(keyName(N::frame), "frame");
  EXPECT_EQ(keyName(N::enabled), "enabled");
  EXPECT_EQ(keyName(N::actions), "actions");
  EXPECT_EQ(keyName(N::children), "children");
  EXPECT_EQ(keyName(T::screen), "screen");
  EXPECT_EQ(keyName(T::root), "root");
  EXPECT_EQ(keyName(T::error), "error");
}

// The written number of a value, taken from the screen array.
std::string writtenNumber(double v) {
  AXTree t;
  t.screen = {v};
  std::string doc = emit(t);
  constexpr std::string_view PREFIX = R"({"screen":[)", SUFFIX = "]}";
  // Guards the unsigned subtraction below, which would wrap around for a document shorter than the
  // 11-byte prefix and 2-byte suffix. For 0.5 the document has 16 bytes, and the 3 in the middle
  // are returned.
  if (doc.size() < PREFIX.size() + SUFFIX.size()) return doc;
  return doc.substr(PREFIX.size(), doc.size() - PREFIX.size() - SUFFIX.size());
}

// For many values of every kind: the text reads back bit for bit, has an
// exponent only outside [1e-6, 1e21), has a point exactly when the value is
// not integral (in plain notation), and below 2^53 it is the standard
// library's shortest plain form.
TEST(Emit, NumbersReadBackExactly) {
  // A fixed seed makes the engine give the same bits on each run, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  std::vector<double> values;
  auto bits = [&] { return rng(); };
  auto unit = [&] { return std::uniform_real_distribution<double>(0, 1)(rng); };
  for (int i = 0; i < 1500; ++i) {
    double v = std::bit_cast<double>(bits());
    // Random bits can form an infinity or a NaN, which have no number text to read back.
    if (std::isfinite(v)) values.push_back(v);
  }
  // Larger shifts leave smaller integers: a shift of 59 leaves only -16 to 15, while no shift
  // gives values near 2^63.
  for (int i = 0; i < 1000; ++i) values.push_back(static_cast<double>(static_cast<std::int64_t>(bits()) >> (i % 60)));
  // A shift of at least 12 keeps the integer within 2^51 in magnitude, where adding 0.5 is still
  // exact.
  for (int i = 0; i < 1000; ++i) values.push_back(static_cast<double>(static_cast<std::int64_t>(bits()) >> (12 + i % 50)) + 0.5);
  // The powers run from -12 to 27, so the values fall on both sides of each switch to exponent
  // notation.
  for (int i = 0; i < 1500; ++i) values.push_back((unit() - 0.5) * std::pow(10.0, i % 40 - 12));
  for (int i = 0; i < 500; ++i) values.push_back(std::round(unit() * 100000) / 3.0);
  // Coordinates of every binary magnitude from 2^-12 to 2^54, thirds as
  // on 3x screens, and values of a few decimals.
  for (int i = 0; i < 2000; ++i) {
    // 1023 is the exponent bias of a double, so i % 67 selects the power from -12 to 54. The
    // random low 52 bits fill the fraction and the sign bit stays clear.
    std::uint64_t exponent = 1023 - 12 + i % 67;
    values.push_back(std::bit_cast<double>(exponent << 52 | (bits() & ((std::uint64_t{1} << 52) - 1))));
  }
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<double>(bits() % 3000) + (i % 2 ? 1.0 : 2.0) / 3.0);
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<double>(bits() % 1000000) / 100.0);
  // Each limit is tried together with the double just below it, where a wrong comparison would
  // first show.
  for (double edge : {1e-6, std::nextafter(1e-6, 0.0), 1e21, std::nextafter(1e21, 0.0), 9007199254740992.0,
                      std::nextafter(9007199254740992.0, 0.0), 4503599627370496.0, 4503599627370495.5})
    values.push_back(edge);
  // The loops can add at most 8508 values, a few fewer once non-finite ones are dropped. Losing
  // one of the larger groups would fail here instead of quietly weakening the test.
  ASSERT_GT(values.size(), 8000u);

  for (double v : values) {
    std::string text = writtenNumber(v);
    SCOPED_TRACE(text);
    // Read back with strtod (in the "C" locale: nothing here calls
    // setlocale): floating-point from_chars is a deleted function in the
    // libc++ of Xcode 16 and of LLVM up to at least 14.
    char* end = nullptr;
    double back = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, or strtod could accept a good beginning and ignore what
    // follows.
    ASSERT_EQ(end, text.c_str() + text.size());
    // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v));

    double magnitude = std::fabs(v);
    // Zero lies below 1e-6 but is written plainly, so it needs its own condition.
    bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    ASSERT_EQ(text.find_first_of("eE") == std::string::npos, plain);
    if (plain) ASSERT_EQ(text.find('.') == std::string::npos, std::trunc(v) == v);
    // Above 2^53 the library may print an integer's exact digits where emit pads with zeros, so
    // the two texts are compared only up to there.
    if (plain && magnitude <= 9007199254740992.0) {
      char shortest[64];
      char* e = std::to_chars(shortest, shortest + sizeof shortest, v, std::chars_format::fixed).ptr;
      // to_chars writes no terminating NUL, so the string is cut at the returned end.
      ASSERT_EQ(text, std::string(shortest, e));
    }
  }
}

TEST(Emit, CallsAreIndependent) {
  AXTree bad = screenOnly({INF, 0});
  AXTree good = errorTree("x");
  // The failing tree is written both before and after a good one: a failure must leave nothing
  // behind for the next call, and a success must not hide a later failure.
  EXPECT_EQ(emit(bad).size(), 52u);
  EXPECT_EQ(emit(good), R"({"screen":[0,0],"error":"x"})");
  EXPECT_EQ(emit(bad).size(), 52u);
}

}  // namespace
}  // namespace glimra::accessibility
