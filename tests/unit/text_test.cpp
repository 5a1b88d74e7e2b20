#include <gtest/gtest.h>

#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "cli/discovery_internal.h"
#include "text/utf8.h"

namespace glimra {
namespace {

TEST(Utf8, RepairReplacesEachMaximalSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},                       // truncated at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                 // one U+FFFD for the maximal subpart
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::repairUtf8(in), out);
}

// Only the sequence at the start counts; what follows it does not.
TEST(Utf8, WellFormedLengthOfTheFirstSequence) {
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", 0},
      {"a\xFF", 1},
      {std::string("\0", 1), 1},
      {"\xC3\xA9\xFF", 2},
      {"\xEF\xBF\xBD", 3},
      {"\xF0\x9F\x98\x80x", 4},
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\x80", 0},
      {"\xC3", 0},                 // cut short
      {"\xF0\x9F\x98", 0},
      {"\xE2\x82x", 0},
      {"\xC0\xAF", 0},            // overlong
      {"\xE0\x9F\xBF", 0},
      {"\xED\xA0\x80", 0},        // surrogate
      {"\xF4\x90\x80\x80", 0},    // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},
  };
  for (const auto& [in, length] : cases) EXPECT_EQ(text::wellFormedLength(in), length) << testing::PrintToString(in);
}

static_assert(std::ranges::input_range<text::Decoding>);

// Every byte lands in exactly one step, in order; each ill-formed step is
// the maximal subpart, one U+FFFD.
TEST(Utf8, DecodeStepsThroughEveryByte) {
  struct Step {
    std::string bytes;
    char32_t scalar;
    bool wellFormed;
    bool operator==(const Step&) const = default;
  };
  constexpr char32_t BAD = text::REPLACEMENT;
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"", {}},
      {std::string("a\0", 2), {{"a", U'a', true}, {std::string("\0", 1), 0, true}}},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       {{"\xC3\xA9", 0xE9, true}, {"\xE2\x82\xAC", 0x20AC, true}, {"\xF0\x9F\x98\x80", 0x1F600, true}}},
      {"\xE2\x82x", {{"\xE2\x82", BAD, false}, {"x", U'x', true}}},
      {"\x80\xFF", {{"\x80", BAD, false}, {"\xFF", BAD, false}}},
      {"\xED\xA0\x80", {{"\xED", BAD, false}, {"\xA0", BAD, false}, {"\x80", BAD, false}}},  // surrogate
      {"\xEF\xBF\xBD", {{"\xEF\xBF\xBD", BAD, true}}},  // U+FFFD itself is well-formed
      {"a\xF0\x9F\x98", {{"a", U'a', true}, {"\xF0\x9F\x98", BAD, false}}},  // cut short at the end
  };
  for (const auto& [in, steps] : cases) {
    std::vector<Step> got;
    for (const text::Decoded& d : text::decode(in)) got.push_back({std::string(d.bytes), d.scalar, d.wellFormed});
    EXPECT_EQ(got, steps) << testing::PrintToString(in);
  }
  // The front step of nothing takes nothing.
  text::Decoded none = text::decodeFront("");
  EXPECT_TRUE(none.bytes.empty());
  EXPECT_FALSE(none.wellFormed);
}

TEST(Utf8, ScalarsAndUtf16RoundTrip) {
  std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(text::scalars(s), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(text::toUtf16(s), (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(text::fromUtf16(text::toUtf16(s)), s);
  EXPECT_EQ(text::fromUtf16(std::u16string{0xD83D, u'x', 0xDE00}), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(Trim, UnicodeSpaceAndControlsAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Applications/Xcode.app/Contents/Developer\n", "/Applications/Xcode.app/Contents/Developer"},
      {" \t\r\n\v\f/a b\n", "/a b"},
      {"\xC2\x85/x\xC2\xA0", "/x"},                  // U+0085, U+00A0
      {"\xE3\x80\x80/x\xE2\x80\xA8\xE2\x80\xA9", "/x"},  // U+3000, U+2028, U+2029
      {"\xE2\x80\x80\xE2\x80\x8A/x\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80", "/x"},
      {"\xE2\x80\x8B/x", "\xE2\x80\x8B/x"},         // U+200B is not white space
      {"/in ner\n", "/in ner"},
      {"\x1F/x", "\x1F/x"},                           // other controls stay
      {" \n\t", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cli::trimSpace(in), out) << in;
}

}  // namespace
}  // namespace glimra
