#pragma once
// One captured accessibility tree as plain values, and its JSON document.
//
// A node owns its children by value: no parent links, no sharing, no cycles,
// so copying a node copies its subtree and releasing the root releases all.
// The records are only ever written out, never read back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimra::accessibility {

// One accessibility element. Text fields hold UTF-8; a missing attribute is
// an empty text, a missing frame four zeros, a missing enabled flag true.
struct AXNode {
  std::string role;
  std::string label;
  std::string value;
  std::string identifier;
  std::vector<double> frame{0, 0, 0, 0};  // x, y, width, height
  bool enabled = true;
  std::vector<std::string> actions;
  std::vector<AXNode> children;

  // One member per field, in field order: the document's key order. The
  // members have no integer form; keyName gives each one's JSON key.
  enum class CodingKeys { role, label, value, identifier, frame, enabled, actions, children };
};

// The result of one capture: on success `root` is set and `error` empty; on
// failure the other way round with `screen` 0, 0. The writer accepts any mix.
struct AXTree {
  std::vector<double> screen{0, 0};  // width, height of the root's frame
  std::optional<AXNode> root;
  std::optional<std::string> error;

  enum class CodingKeys { screen, root, error };
};

// The JSON key of each member: exactly the field's name.
constexpr std::string_view keyName(AXNode::CodingKeys key) {
  switch (key) {
    case AXNode::CodingKeys::role: return "role";
    case AXNode::CodingKeys::label: return "label";
    case AXNode::CodingKeys::value: return "value";
    case AXNode::CodingKeys::identifier: return "identifier";
    case AXNode::CodingKeys::frame: return "frame";
    case AXNode::CodingKeys::enabled: return "enabled";
    case AXNode::CodingKeys::actions: return "actions";
    case AXNode::CodingKeys::children: return "children";
  }
  return {};
}

constexpr std::string_view keyName(AXTree::CodingKeys key) {
  switch (key) {
    case AXTree::CodingKeys::screen: return "screen";
    case AXTree::CodingKeys::root: return "root";
    case AXTree::CodingKeys::error: return "error";
  }
  return {};
}

// The document printed when a tree can't be encoded (a number that is not
// finite anywhere in it). Its "root":null appears in no encoded document.
inline constexpr std::string_view FALLBACK_DOCUMENT =
    R"({"screen":[0,0],"root":null,"error":"encode-failed"})";

// The compact JSON document of the tree, without a trailing line feed, or
// FALLBACK_DOCUMENT. Never fails, never prints; calls share no state.
//
// Form: keys in CodingKeys order, no white space; "root" and "error" only
// when present. Strings escape \" \\ \/ \b \f \n \r \t and every other
// control character as \u00xx (lower-case hex); everything else is raw UTF-8.
// Bytes that are not well-formed UTF-8 are repaired, each maximal ill-formed
// subpart becoming U+FFFD as everywhere else in the tool, so the document is
// always valid UTF-8. Numbers are the shortest text that reads back as the
// same double: integral values as plain integers (-0.0 as "-0", which reads
// back as -0.0), other values with a point; an exponent only for magnitudes
// below 1e-6 or from 1e21 up, the range where JavaScript's number-to-text
// uses one too ("1e-7", "5e-324", "1e21").
std::string emit(const AXTree& tree);

}  // namespace glimra::accessibility
