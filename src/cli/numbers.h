#pragma once
// The number rule for command arguments.

#include <optional>
#include <string>
#include <vector>

namespace glimra::cli {

// The value of an argument that is a number: not empty, not starting with
// white space, and wholly converted by strtod in the "C" locale (signs,
// fractions, exponents, hexadecimal constants, inf and nan included). A
// value too large or too small for a double still counts: it reads as
// strtod gives it, an infinity or the nearest tiny value or zero.
std::optional<double> parseNumber(const std::string& argument);

// The values of the numeric arguments from index first on (2: after the
// program and the command word), in their order.
std::vector<double> numbers(const std::vector<std::string>& args, std::size_t first = 2);

}  // namespace glimra::cli
