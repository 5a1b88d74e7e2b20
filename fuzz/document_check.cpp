// Built without coverage instrumentation: the checks (a JSON parse of every
// document among them) are not what the fuzzer should explore, and tracing
// their comparisons would take most of its time.

#include "document_check.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "check.h"
#include "text/utf8.h"

namespace glimra::fuzz {
namespace {

using accessibility::AXNode;
using accessibility::AXTree;
using Json = nlohmann::ordered_json;

// The numbers of a tree in document order.
void collect(const AXNode& n, std::vector<double>& out) {
  out.insert(out.end(), n.frame.begin(), n.frame.end());
  for (const AXNode& c : n.children) collect(c, out);
}

// The number tokens and the white space outside strings.
struct Scan {
  std::vector<std::string> numbers;
  bool whiteSpace = false;
};

Scan scan(const std::string& doc) {
  Scan s;
  bool inString = false;
  for (size_t i = 0; i < doc.size(); ++i) {
    char c = doc[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      s.whiteSpace = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i;
      while (j < doc.size() && std::strchr("+-.0123456789eE", doc[j])) ++j;
      s.numbers.push_back(doc.substr(i, j - i));
      i = j - 1;
    }
  }
  return s;
}

// The significant digits of a number token: no sign, point, exponent, and no
// leading or trailing zeros.
std::string significant(std::string_view token) {
  std::string digits;
  for (char c : token) {
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  size_t a = digits.find_first_not_of('0');
  if (a == std::string::npos) return "0";
  size_t b = digits.find_last_not_of('0');
  return digits.substr(a, b - a + 1);
}

void checkNumber(const std::string& token, double v) {
  char* end = nullptr;
  double back = std::strtod(token.c_str(), &end);
  FUZZ_CHECK(end == token.c_str() + token.size());
  FUZZ_CHECK(std::memcmp(&back, &v, sizeof v) == 0);
  // Shortest: as many significant digits as the shortest round trip needs.
  char sci[64];
  char* sciEnd = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  FUZZ_CHECK(significant(token) == significant(std::string_view(sci, static_cast<size_t>(sciEnd - sci))));
  bool exponent = token.find_first_of("eE") != std::string::npos;
  double a = std::fabs(v);
  // Plain notation from 1e-6 up to 1e21, integral values as integers.
  if (a == 0 || (a >= 1e-6 && a < 1e21)) FUZZ_CHECK(!exponent);
  else FUZZ_CHECK(exponent);
  if (!exponent && std::trunc(v) == v) FUZZ_CHECK(token.find('.') == std::string::npos);
}

void printBytes(const char* what, std::string_view s) {
  std::fprintf(stderr, "%s (%zu bytes):", what, s.size());
  for (unsigned char c : s.substr(0, 200)) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
}

void checkText(const Json& j, const std::string& original) {
  FUZZ_CHECK(j.is_string());
  const std::string& read = j.get_ref<const std::string&>();
  if (read != text::repairUtf8(original)) {
    printBytes("text", original);
    printBytes("read back", read);
  }
  FUZZ_CHECK(read == text::repairUtf8(original));
}

void checkNode(const Json& j, const AXNode& n) {
  FUZZ_CHECK(j.is_object() && j.size() == 8);
  const char* keys[] = {"role", "label", "value", "identifier", "frame", "enabled", "actions", "children"};
  size_t k = 0;
  for (auto it = j.begin(); it != j.end(); ++it) FUZZ_CHECK(it.key() == keys[k++]);
  checkText(j["role"], n.role);
  checkText(j["label"], n.label);
  checkText(j["value"], n.value);
  checkText(j["identifier"], n.identifier);
  FUZZ_CHECK(j["frame"].is_array() && j["frame"].size() == n.frame.size());
  FUZZ_CHECK(j["enabled"].is_boolean() && j["enabled"].get<bool>() == n.enabled);
  FUZZ_CHECK(j["actions"].is_array() && j["actions"].size() == n.actions.size());
  for (size_t i = 0; i < n.actions.size(); ++i) checkText(j["actions"][i], n.actions[i]);
  FUZZ_CHECK(j["children"].is_array() && j["children"].size() == n.children.size());
  for (size_t i = 0; i < n.children.size(); ++i) checkNode(j["children"][i], n.children[i]);
}

}  // namespace

void checkDocument(const AXTree& tree, bool finite, const std::string& doc) {
  if (!finite) {
    FUZZ_CHECK(doc == accessibility::FALLBACK_DOCUMENT);
    return;
  }
  FUZZ_CHECK(doc != accessibility::FALLBACK_DOCUMENT);
  FUZZ_CHECK(isWellFormedUtf8(doc));
  Json j = Json::parse(doc, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!j.is_discarded());
  FUZZ_CHECK(j.is_object());

  // Keys in order; "root" and "error" only when present, never null.
  std::vector<std::string> keys{"screen"};
  if (tree.root) keys.push_back("root");
  if (tree.error) keys.push_back("error");
  FUZZ_CHECK(j.size() == keys.size());
  size_t k = 0;
  for (auto it = j.begin(); it != j.end(); ++it) FUZZ_CHECK(it.key() == keys[k++]);
  FUZZ_CHECK(j["screen"].is_array() && j["screen"].size() == tree.screen.size());
  if (tree.root) checkNode(j["root"], *tree.root);
  if (tree.error) checkText(j["error"], *tree.error);

  Scan s = scan(doc);
  FUZZ_CHECK(!s.whiteSpace);
  std::vector<double> values = tree.screen;
  if (tree.root) collect(*tree.root, values);
  FUZZ_CHECK(s.numbers.size() == values.size());
  for (size_t i = 0; i < values.size(); ++i) checkNumber(s.numbers[i], values[i]);
}

}  // namespace glimra::fuzz
