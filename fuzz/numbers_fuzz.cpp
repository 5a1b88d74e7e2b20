// The number rule against a second reading of the same grammar: strtod's
// decimal, hexadecimal, infinity and NaN forms taken apart by hand and
// converted by <charconv>, which shares no code with the C library's strtod.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "check.h"
#include "cli/numbers.h"
#include "text/utf8.h"

namespace {

struct Reading {
  bool number;
  bool outOfRange;  // <charconv> refuses the magnitude; strtod rounds it
  double value;
};

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The argument read by the rule: not empty, no white space first, then one
// optional sign, then a whole floating constant as strtod knows them.
Reading expected(const std::string& s) {
  Reading no{false, false, 0};
  if (s.empty()) return no;
  unsigned char first = static_cast<unsigned char>(s[0]);
  if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return no;
  // strtod stops at a NUL; an argument can't hold one anyway.
  if (s.find('\0') != std::string::npos) return no;

  size_t at = 0;
  bool negative = false;
  if (s[at] == '+' || s[at] == '-') negative = s[at++] == '-';
  std::string body = s.substr(at);
  if (body.empty() || body[0] == '+' || body[0] == '-') return no;

  std::chars_format format = std::chars_format::general;
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    body = body.substr(2);
    // "0x" without a hexadecimal digit is strtod's "0" followed by junk.
    bool digit = !body.empty() && (isHexDigit(body[0]) || (body[0] == '.' && body.size() > 1 && isHexDigit(body[1])));
    if (!digit) return no;
    format = std::chars_format::hex;
    // libstdc++ 12's from_chars takes "p+-2" for an exponent of -2; strtod
    // stops before the "p", so such an argument is no number.
    std::size_t p = body.find_first_of("pP");
    if (p != std::string::npos && p + 2 < body.size() && (body[p + 1] == '+' || body[p + 1] == '-') &&
        (body[p + 2] == '+' || body[p + 2] == '-')) {
      return no;
    }
  }
  double value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, format);
  if (end != body.data() + body.size()) return no;
  if (error == std::errc::result_out_of_range) return {true, true, 0};
  if (error != std::errc{}) return no;
  return {true, false, negative ? -value : value};
}

bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void checkArgument(const std::string& argument) {
  std::optional<double> got = glimra::cli::parseNumber(argument);
  Reading want = expected(argument);
  if (!want.number) {
    FUZZ_CHECK(!got);
    return;
  }
  FUZZ_CHECK(got);
  if (want.outOfRange) {
    // Too large reads as an infinity, too small as a tiny value or zero.
    FUZZ_CHECK(std::isinf(*got) || std::fabs(*got) < 0x1p-1021);
  } else {
    FUZZ_CHECK(sameDouble(*got, want.value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::vector<std::string> args = glimra::fuzz::splitArguments(data, size);
  // As the command line reads them: repaired first, then the rule. Raw bytes
  // too, since the rule itself must not care what it is given.
  for (const std::string& a : args) {
    checkArgument(a);
    checkArgument(glimra::text::repairUtf8(a));
  }
  args.insert(args.begin(), {"glimra", "tap"});
  std::vector<double> nums = glimra::cli::numbers(args);
  size_t count = 0;
  for (size_t i = 2; i < args.size(); ++i) {
    if (auto v = glimra::cli::parseNumber(args[i])) {
      FUZZ_CHECK(count < nums.size() && sameDouble(nums[count], *v));
      ++count;
    }
  }
  FUZZ_CHECK(count == nums.size());
  return 0;
}
