#include "accessibility/query.h"

#include <cmath>
#include <string_view>

#include "text/utf8.h"

namespace glimra::accessibility {
namespace {

// The key of a word's criterion and which slot it takes: id and identifier
// are one key, so that giving both is giving it twice.
struct Key {
  std::string_view name;
  Field field;
  int slot;
};
constexpr int INDEX_SLOT = 7;
constexpr Key KEYS[] = {
    {"role", Field::Role, 0},     {"label", Field::Label, 1},
    {"value", Field::Value, 2},   {"identifier", Field::Identifier, 3},
    {"id", Field::Identifier, 3}, {"text", Field::Text, 4},
    {"action", Field::Action, 5}, {"enabled", Field::Enabled, 6},
};

const Key* keyNamed(std::string_view name) {
  for (const Key& key : KEYS) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

std::optional<std::uint64_t> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // An index beyond any tree still picks nothing: saturate, not wrap.
    auto d = static_cast<std::uint64_t>(c - '0');
    n = n > (UINT64_MAX - d) / 10 ? UINT64_MAX : n * 10 + d;
  }
  return n;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool containsFolded(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < part.size() && lower(text[at + i]) == lower(part[i])) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

bool wellFormed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = text::wellFormedLength(s.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The text as the document writes it. Captured texts are nearly always
// well-formed, so the copy is made only for the rare one that is not.
bool compare(std::string_view raw, const Criterion& c) {
  std::string repaired;
  std::string_view text = raw;
  if (!wellFormed(raw)) {
    repaired = text::repairUtf8(raw);
    text = repaired;
  }
  return c.contains ? containsFolded(text, c.value) : text == c.value;
}

bool holds(const AXNode& n, const Criterion& c) {
  switch (c.field) {
    case Field::Role: return compare(n.role, c);
    case Field::Label: return compare(n.label, c);
    case Field::Value: return compare(n.value, c);
    case Field::Identifier: return compare(n.identifier, c);
    case Field::Text: return compare(n.label, c) || compare(n.value, c) || compare(n.identifier, c);
    case Field::Action:
      for (const std::string& action : n.actions) {
        if (compare(action, c)) return true;
      }
      return false;
    case Field::Enabled: return n.enabled == c.enabled;
  }
  return false;
}

// Pre-order over the tree with the path of the node being visited.
template <class Visit>
void walk(const AXNode& n, std::vector<std::size_t>& path, Visit& visit) {
  visit(n, path);
  for (std::size_t i = 0; i < n.children.size(); ++i) {
    path.push_back(i);
    walk(n.children[i], path, visit);
    path.pop_back();
  }
}

bool finite(const std::vector<double>& numbers) {
  for (double v : numbers) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool finite(const AXNode& n) {
  if (!finite(n.frame)) return false;
  for (const AXNode& child : n.children) {
    if (!finite(child)) return false;
  }
  return true;
}

}  // namespace

std::variant<Query, QueryError> parseQuery(const std::vector<std::string>& words) {
  Query query;
  bool seen[INDEX_SLOT + 1] = {};
  for (const std::string& word : words) {
    std::size_t split = word.find_first_of("=~");
    if (split == std::string::npos) return QueryError{word};
    std::string_view name = std::string_view(word).substr(0, split);
    bool contains = word[split] == '~';
    std::string value = word.substr(split + 1);

    if (name == "index") {
      std::optional<std::uint64_t> n = contains ? std::nullopt : digits(value);
      if (!n || seen[INDEX_SLOT]) return QueryError{word};
      seen[INDEX_SLOT] = true;
      query.index = n;
      continue;
    }
    const Key* key = keyNamed(name);
    if (!key || seen[key->slot]) return QueryError{word};
    seen[key->slot] = true;
    Criterion criterion{key->field, contains, value};
    if (key->field == Field::Enabled) {
      if (contains || (value != "true" && value != "false")) return QueryError{word};
      criterion.enabled = value == "true";
    }
    query.criteria.push_back(std::move(criterion));
  }
  return query;
}

bool meets(const AXNode& node, const Query& query) {
  for (const Criterion& c : query.criteria) {
    if (!holds(node, c)) return false;
  }
  return true;
}

std::vector<Match> find(const AXNode& root, const Query& query) {
  std::vector<Match> found;
  std::uint64_t seen = 0;
  std::vector<std::size_t> path;
  auto visit = [&](const AXNode& n, const std::vector<std::size_t>& at) {
    if (!meets(n, query)) return;
    if (!query.index || seen == *query.index) found.push_back(Match{&n, at});
    ++seen;
  };
  walk(root, path, visit);
  return found;
}

std::optional<Match> elementAt(const AXNode& root, double px, double py) {
  const AXNode* under = nullptr;
  std::vector<std::size_t> underPath;
  std::vector<std::size_t> path;
  auto visit = [&](const AXNode& n, const std::vector<std::size_t>& at) {
    if (n.frame.size() != 4) return;
    double x = n.frame[0], y = n.frame[1], w = n.frame[2], h = n.frame[3];
    if (w > 0 && h > 0 && x <= px && px < x + w && y <= py && py < y + h) {
      under = &n;
      underPath = at;
    }
  };
  walk(root, path, visit);
  if (!under) return std::nullopt;
  return Match{under, std::move(underPath)};
}

std::optional<std::string> unusable(const AXTree& tree) {
  if (tree.error) return *tree.error;
  if (!tree.root) return "no-root-element";
  if (!finite(tree.screen) || !finite(*tree.root)) return "encode-failed";
  return std::nullopt;
}

}  // namespace glimra::accessibility
