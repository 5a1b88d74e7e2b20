#include "cli/numbers.h"

#include <cstdlib>

namespace glimra::cli {

std::optional<double> parseNumber(const std::string& argument) {
  if (argument.empty()) return std::nullopt;
  unsigned char first = static_cast<unsigned char>(argument.front());
  if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return std::nullopt;
  // strtod, not from_chars: the rule is strtod's grammar (a leading "+",
  // "0x" constants, "infinity"), and the tool never changes the "C" locale.
  const char* begin = argument.c_str();
  char* end = nullptr;
  double value = std::strtod(begin, &end);
  if (end != begin + argument.size()) return std::nullopt;
  return value;
}

std::vector<double> numbers(const std::vector<std::string>& args, std::size_t first) {
  std::vector<double> out;
  for (std::size_t i = first; i < args.size(); ++i) {
    if (auto v = parseNumber(args[i])) out.push_back(*v);
  }
  return out;
}

}  // namespace glimra::cli
