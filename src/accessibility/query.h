#pragma once
// Queries over a captured tree: which elements a caller means by words such
// as label=Sign\ In or role~button, and which element lies under a point.
// Pure: they read the records and never capture.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accessibility/tree.h"

namespace glimra::accessibility {

// What a criterion compares. Text is any of label, value and identifier;
// Action any one of the element's actions.
enum class Field { Role, Label, Value, Identifier, Text, Action, Enabled };

struct Criterion {
  Field field;
  // KEY~VALUE: the text contains the value, ASCII letters compared without
  // case; KEY=VALUE: the text equals it. Texts are compared as the document
  // writes them, ill-formed UTF-8 repaired.
  bool contains = false;
  std::string value;
  bool enabled = true;  // for Field::Enabled
};

// All criteria must hold; index then picks one match (from 0) of those, in
// document order.
struct Query {
  std::vector<Criterion> criteria;
  std::optional<std::uint64_t> index;
};

// The word, as given, that is not a criterion.
struct QueryError {
  std::string word;
};

// The query of these words, each KEY=VALUE or KEY~VALUE (split at the first
// = or ~). Keys: role, label, value, identifier (or id), text, action,
// enabled (=true or =false only), index (= ASCII digits only). A word
// without = or ~, an unknown key or a key given twice is an error, the first
// such word reported.
std::variant<Query, QueryError> parseQuery(const std::vector<std::string>& words);

// Whether the element meets every criterion (index aside).
bool meets(const AXNode& node, const Query& query);

// One element of a tree and where it is: the child indices from the root
// (empty for the root). The node is borrowed from the tree searched.
struct Match {
  const AXNode* node;
  std::vector<std::size_t> path;
};

// Every element that meets the criteria, in document order (the root, then
// each child's subtree in order); with an index only that one, or none
// when there are fewer matches.
std::vector<Match> find(const AXNode& root, const Query& query);

// The element under the point: the last in document order whose frame
// holds it (x <= px < x + w, y <= py < y + h, w and h above 0), so a child
// is found over its parent and a later sibling over an earlier one.
std::optional<Match> elementAt(const AXNode& root, double px, double py);

// Why a captured tree can't be searched, as the word its axtree document
// gives: the capture's error, or "encode-failed" when the document would be
// the fallback (a number that is not finite). Nothing when it can.
std::optional<std::string> unusable(const AXTree& tree);

// A match as one compact JSON object, by the document's writer and number
// rules: the node's fields without its children, then "path". The match's
// numbers must be finite (unusable() says so of the whole tree).
std::string emitMatch(const Match& match);
// The matches as a JSON array of such objects, "[]" for none.
std::string emitMatches(const std::vector<Match>& matches);

}  // namespace glimra::accessibility
