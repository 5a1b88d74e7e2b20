/*
 * Pins down which command-line arguments count as numbers and what values they give. The table
 * feeds parseNumber one argument at a time, covering accepted spellings, refused ones and the
 * edges of a double's range; the last test shows how numbers() applies the rule to a whole
 * argument list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/numbers.h"

namespace glimra::cli {
namespace {

struct NumberCase {
  std::string argument;
  std::optional<double> value;  // nothing: not a number; NaN: a NaN
};

TEST(NumberRule, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<NumberCase> cases = {
      {"12", 12},
      {"-3.5", -3.5},
      {"+7", 7},
      {"1e3", 1000},
      {".5", 0.5},
      {"5.", 5},
      {"0x10", 16},
      {"0x1p4", 16},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"NaN", nan},
      {"nan", nan},
      {"-0", -0.0},
      {"007", 7},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"\t5", std::nullopt},
      {"\n5", std::nullopt},
      {"\v5", std::nullopt},
      {"\f5", std::nullopt},
      {"\r5", std::nullopt},
      {"1,5", std::nullopt},
      {"12px", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"1e", std::nullopt},
      {"0x", std::nullopt},
      {"e3", std::nullopt},
      {".", std::nullopt},
      {"infinit", std::nullopt},
      {"\xEF\xBF\xBD", std::nullopt},
      {"5\xC2\xA0", std::nullopt},
      // Beyond the range of a double: still a number, as strtod gives it.
      {"1e999", inf},
      {"-1e999", -inf},
      {"1e-999", 0.0},
      {"4e-324", 4.9406564584124654e-324},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    auto v = parseNumber(c.argument);
    // Fatal, so the code below reads the two optionals only when both hold a value.
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (!v) continue;
    // A NaN equals nothing, itself included, so EXPECT_EQ could not pass for it.
    if (std::isnan(*c.value)) {
      EXPECT_TRUE(std::isnan(*v));
    } else {
      EXPECT_EQ(*v, *c.value);
      // -0.0 == 0.0 is true, so only the sign bit tells "-0" from "0".
      EXPECT_EQ(std::signbit(*v), std::signbit(*c.value));
    }
  }
}

TEST(NumberRule, EmbeddedNulIsNotANumber) {
  // The explicit length 3 keeps the NUL and the 1 after it; without it the string would end at
  // "5", a valid number. The literal is split so that \0 and 1 are not read as the single octal
  // escape \01.
  EXPECT_FALSE(parseNumber(std::string("5\0" "1", 3)));
}

TEST(NumberRule, NumbersStartAtTheThirdElementAndSkipWords) {
  EXPECT_EQ(numbers({"glimra", "tap", "100", "abc", "200", "390", "844"}),
            (std::vector<double>{100, 200, 390, 844}));
  // "12" is a number but stands second, where it is not looked at.
  EXPECT_TRUE(numbers({"glimra", "12"}).empty());
  EXPECT_TRUE(numbers({"glimra"}).empty());
}

}  // namespace
}  // namespace glimra::cli
