// Queries from the fuzzer's bytes (words separated by NUL, repaired as the
// tool repairs its arguments) over one fixed tree: a refused query names one
// of its words; an accepted one finds exactly the elements that meet it, in
// document order, each path leading to its node, index picking one of
// them; the answer is an array of as many objects.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "accessibility/query.h"
#include "check.h"
#include "text/utf8.h"

namespace {

namespace ax = glimra::accessibility;

// Arguments are taken by value and moved in, so calls nest as children; leaving children out makes
// a leaf.
ax::AXNode element(std::string role, std::string label, std::string value, std::string identifier,
                   std::vector<double> frame, bool enabled, std::vector<std::string> actions,
                   std::vector<ax::AXNode> children = {}) {
  ax::AXNode n;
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

// Built on the first call and kept for all later inputs. The checks below compare node addresses,
// so each call must give this one object and not a copy.
const ax::AXNode& tree() {
  static const ax::AXNode root = element(
      "AXApplication", "App", "", "app", {0, 0, 390, 844}, true, {},
      {element("AXGroup", "", "", "form", {0, 40, 390, 700}, true, {},
               {element("AXStaticText", "Email", "", "", {20, 60, 100, 20}, true, {}),
                element("AXTextField", "Email", "ann@Example.com", "email", {20, 90, 350, 44}, true,
                        {"AXPress", "AXShowMenu"}),
                element("AXButton", "Sign In", "", "signIn", {20, 150, 350, 50}, false, {"AXPress"})}),
       element("AXButton", "Caf\xC3\xA9 =~", "~", "=", {0, 800, 195, 44}, true, {"AXPress", ""}),
       element("", "", "", "", {0, 0, 0, 0}, true, {}),
       element("AXCell", "Bad\xFF", "\xC0", "bad", {0, 0, 1, 1}, true, {"\xE2\x82"})});
  return root;
}

// Follows child indices down from the root: {0, 1} goes to the "form" group and then to its text
// field, and an empty path is the root itself. An index past the last child gives null.
const ax::AXNode* at(const std::vector<std::size_t>& path) {
  const ax::AXNode* n = &tree();
  for (std::size_t i : path) {
    if (i >= n->children.size()) return nullptr;
    n = &n->children[i];
  }
  return n;
}

// Puts a parent ahead of its children and finishes one child's subtree before the next, the order
// that the results of find are held to.
void allElements(const ax::AXNode& n, std::vector<const ax::AXNode*>& out) {
  out.push_back(&n);
  for (const auto& c : n.children) allElements(c, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  for (const std::string& w : glimra::fuzz::splitArguments(data, size)) words.push_back(glimra::text::repairUtf8(w));
  auto parsed = ax::parseQuery(words);
  if (const auto* e = std::get_if<ax::QueryError>(&parsed)) {
    // An error for an empty list of words fails here, since given stays false.
    bool given = false;
    for (const auto& w : words) given = given || w == e->word;
    FUZZ_CHECK(given);
    return 0;
  }
  const ax::Query& query = std::get<ax::Query>(parsed);
  // Criteria and index together may not outnumber the words they were read from.
  FUZZ_CHECK(query.criteria.size() + (query.index ? 1 : 0) <= words.size());

  std::vector<const ax::AXNode*> everything;
  allElements(tree(), everything);
  std::vector<const ax::AXNode*> meeting;
  // The index is applied to this list only afterwards, so meets must judge an element by the
  // criteria alone.
  for (const ax::AXNode* n : everything) {
    if (ax::meets(*n, query)) meeting.push_back(n);
  }

  std::vector<ax::Match> found = ax::find(tree(), query);
  if (query.index) {
    // The index counts from zero: with three meeting elements, 2 picks the last and 3 must find
    // nothing.
    FUZZ_CHECK(found.size() == (*query.index < meeting.size() ? 1u : 0u));
    if (!found.empty()) FUZZ_CHECK(found[0].node == meeting[*query.index]);
  } else {
    FUZZ_CHECK(found.size() == meeting.size());
    for (std::size_t i = 0; i < found.size(); ++i) FUZZ_CHECK(found[i].node == meeting[i]);
  }
  for (const ax::Match& m : found) FUZZ_CHECK(at(m.path) == m.node);

  std::string answer = ax::emitMatches(found);
  FUZZ_CHECK(answer.front() == '[' && answer.back() == ']');
  std::size_t objects = 0;
  // JSON escapes a quote inside a string, so an element's text cannot pass for this key.
  for (std::size_t p = answer.find("\"path\":["); p != std::string::npos; p = answer.find("\"path\":[", p + 1)) ++objects;
  FUZZ_CHECK(objects == found.size());
  return 0;
}
