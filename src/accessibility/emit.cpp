// One pass into one buffer, by hand: no JSON library writes exactly this
// form (integral doubles without a point, the solidus escaped, exponents
// only at extreme magnitudes).

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "accessibility/query.h"
#include "accessibility/tree.h"
#include "text/utf8.h"

namespace glimra::accessibility {
namespace {

// What a text's byte asks of the writer: to be copied as it is, to be
// written as an escape, or to start a UTF-8 sequence that must be checked.
enum : std::uint8_t { CLEAN, ESCAPE, MULTIBYTE };

constexpr std::array<std::uint8_t, 256> BYTE_CLASS = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = ESCAPE;
  t['"'] = t['\\'] = t['/'] = ESCAPE;
  for (int c = 0x80; c < 0x100; ++c) t[c] = MULTIBYTE;
  return t;
}();

struct Escape {
  char text[6];
  std::uint8_t size;
};

// The escape of each ESCAPE byte: the short forms where JSON has one,
// \u00xx for the other controls.
constexpr std::array<Escape, 0x60> ESCAPES = [] {
  std::array<Escape, 0x60> t{};
  constexpr char HEX[] = "0123456789abcdef";
  for (int c = 0; c < 0x20; ++c) t[c] = {{'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]}, 6};
  auto two = [&](char c, char e) { t[static_cast<unsigned char>(c)] = {{'\\', e}, 2}; };
  two('"', '"');
  two('\\', '\\');
  two('/', '/');
  two('\b', 'b');
  two('\f', 'f');
  two('\n', 'n');
  two('\r', 'r');
  two('\t', 't');
  return t;
}();

// `,"name":` for each key, from its CodingKeys text; an object's first key
// is written without the comma.
template <auto KEY>
constexpr auto KEY_TEXT = [] {
  constexpr std::string_view name = keyName(KEY);
  std::array<char, name.size() + 4> t{};
  t[0] = ',';
  t[1] = '"';
  for (size_t i = 0; i < name.size(); ++i) t[2 + i] = name[i];
  t[name.size() + 2] = '"';
  t[name.size() + 3] = ':';
  return t;
}();

// More than the longest number: a sign, "0.", five zeros and 17 digits.
constexpr size_t NUMBER_ROOM = 32;

// The written part of the buffer runs ahead of the cursor by at most this,
// so that the pages of the reserve are touched only as they are written.
constexpr size_t STEP = 64 * 1024;

constexpr double TWO_TO_53 = 9007199254740992.0;

// The document's size as the writer's room checks see it, but for escapes:
// the texts as they are and every number at its room. It is only a reserve
// (its untouched pages cost nothing); escapes beyond it grow the buffer.
size_t estimate(const AXNode& n) {
  // `{"role":"","label":"","value":"","identifier":"","frame":[],"enabled":false,"actions":[],"children":[]},`
  size_t size = 104 + n.role.size() + n.label.size() + n.value.size() + n.identifier.size() +
                n.frame.size() * (NUMBER_ROOM + 1);
  for (const auto& a : n.actions) size += a.size() + 3;
  for (const auto& c : n.children) size += estimate(c);
  return size;
}

size_t estimate(const AXTree& t) {
  return 32 + t.screen.size() * (NUMBER_ROOM + 1) + (t.root ? estimate(*t.root) : 0) +
         (t.error ? t.error->size() + 12 : 0);
}

class Writer {
 public:
  explicit Writer(size_t reserve) { out_.reserve(reserve); }

  void tree(const AXTree& t) {
    put("{");
    key<AXTree::CodingKeys::screen>(true);
    numbers(t.screen);
    if (t.root) {
      key<AXTree::CodingKeys::root>();
      node(*t.root);
    }
    if (t.error) {
      key<AXTree::CodingKeys::error>();
      string(*t.error);
    }
    put("}");
  }

  // A match: the node's fields, then its path in place of its children.
  void match(const Match& m) {
    put("{");
    fields(*m.node);
    put(",\"path\":[");
    for (size_t i = 0; i < m.path.size(); ++i) {
      if (i) put(",");
      char* p = room(NUMBER_ROOM);
      advance(std::to_chars(p, p + NUMBER_ROOM, m.path[i]).ptr);
    }
    put("]}");
  }

  void matches(const std::vector<Match>& list) {
    put("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) put(",");
      match(list[i]);
    }
    put("]");
  }

  // False when a number was not finite: the document is then to be dropped.
  bool finite() const { return finite_; }

  std::string take() && {
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  using K = AXNode::CodingKeys;

  void node(const AXNode& n) {
    put("{");
    fields(n);
    key<K::children>();
    put("[");
    for (size_t i = 0; i < n.children.size(); ++i) {
      if (i) put(",");
      node(n.children[i]);
    }
    put("]}");
  }

  // Every member but the children.
  void fields(const AXNode& n) {
    key<K::role>(true);
    string(n.role);
    key<K::label>();
    string(n.label);
    key<K::value>();
    string(n.value);
    key<K::identifier>();
    string(n.identifier);
    key<K::frame>();
    numbers(n.frame);
    key<K::enabled>();
    put(n.enabled ? "true" : "false");
    key<K::actions>();
    put("[");
    for (size_t i = 0; i < n.actions.size(); ++i) {
      if (i) put(",");
      string(n.actions[i]);
    }
    put("]");
  }

  void numbers(const std::vector<double>& list) {
    put("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) put(",");
      number(list[i]);
    }
    put("]");
  }

  void number(double v) {
    if (!std::isfinite(v)) {
      finite_ = false;
      return;
    }
    char* p = room(NUMBER_ROOM);
    if (v == 0 && std::signbit(v)) {
      // Before the integers: their path would drop the sign.
      std::memcpy(p, "-0", 2);
      p += 2;
    } else if (std::fabs(v) < TWO_TO_53 && static_cast<double>(static_cast<std::int64_t>(v)) == v) {
      p = std::to_chars(p, p + NUMBER_ROOM, static_cast<std::int64_t>(v)).ptr;
    } else {
      p = shortest(p, v);
    }
    advance(p);
  }

  // The shortest digits that read back as v, from <charconv>, laid out in
  // plain notation for 1e-6 <= |v| < 1e21 (integral values from 2^53 up:
  // the digits and then zeros) and with an exponent outside that range.
  static char* shortest(char* p, double v) {
    char sci[NUMBER_ROOM];
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* c = sci;
    if (*c == '-') {
      *p++ = '-';
      ++c;
    }
    char digits[20];
    int count = 0;
    for (; *c != 'e'; ++c)
      if (*c != '.') digits[count++] = *c;
    bool negative = *++c == '-';
    int exponent = 0;
    for (++c; c < end; ++c) exponent = exponent * 10 + (*c - '0');
    if (negative) exponent = -exponent;

    auto copy = [&p](const char* from, int n) {
      std::memcpy(p, from, static_cast<size_t>(n));
      p += n;
    };
    auto zeros = [&p](int n) {
      std::memset(p, '0', static_cast<size_t>(n));
      p += n;
    };
    int point = exponent + 1;  // digits before the decimal point
    if (point >= -5 && point <= 21) {
      if (point <= 0) {
        copy("0.", 2);
        zeros(-point);
        copy(digits, count);
      } else if (count <= point) {
        copy(digits, count);
        zeros(point - count);
      } else {
        copy(digits, point);
        *p++ = '.';
        copy(digits + point, count - point);
      }
      return p;
    }
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      copy(digits + 1, count - 1);
    }
    *p++ = 'e';
    if (exponent < 0) *p++ = '-';
    return std::to_chars(p, p + 4, exponent < 0 ? -exponent : exponent).ptr;
  }

  // A text that is not well-formed UTF-8 is written again from its start,
  // repaired.
  void string(std::string_view s) {
    char* p = room(2 + 6 * s.size());  // every byte escaped at worst
    *p++ = '"';
    auto b = reinterpret_cast<const unsigned char*>(s.data());
    auto e = b + s.size();
    for (auto q = b; q < e;) {
      std::uint8_t kind = BYTE_CLASS[*q];
      if (kind == CLEAN) {
        *p++ = static_cast<char>(*q++);
      } else if (kind == ESCAPE) {
        const Escape& escape = ESCAPES[*q++];
        std::memcpy(p, escape.text, sizeof escape.text);  // all six: the room allows it
        p += escape.size;
      } else {
        size_t length = text::wellFormedLength(s.substr(static_cast<size_t>(q - b)));
        if (length == 0) return string(text::repairUtf8(s));
        std::memcpy(p, q, length);
        p += length;
        q += length;
      }
    }
    *p++ = '"';
    advance(p);
  }

  template <auto KEY>
  void key(bool first = false) {
    constexpr auto& text = KEY_TEXT<KEY>;
    put(first ? std::string_view(text.data() + 1, text.size() - 1) : std::string_view(text.data(), text.size()));
  }

  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    used_ += s.size();
  }

  // Where the next n bytes go: they are inside the string. Within the
  // reserve it grows a step at a time; beyond it, the string reallocates.
  char* room(size_t n) {
    if (out_.size() - used_ < n) [[unlikely]] grow(n);
    return out_.data() + used_;
  }

  [[gnu::noinline]] void grow(size_t n) {
    out_.resize(std::max(used_ + n, std::min(out_.capacity(), used_ + STEP)));
  }

  void advance(const char* p) { used_ = static_cast<size_t>(p - out_.data()); }

  std::string out_;
  size_t used_ = 0;
  bool finite_ = true;
};

// A match's size as estimate() counts a node, with its path at the
// number's room per index.
size_t estimate(const Match& m) {
  const AXNode& n = *m.node;
  size_t size = 104 + n.role.size() + n.label.size() + n.value.size() + n.identifier.size() +
                n.frame.size() * (NUMBER_ROOM + 1) + m.path.size() * (NUMBER_ROOM + 1);
  for (const auto& a : n.actions) size += a.size() + 3;
  return size;
}

}  // namespace

std::string emitMatch(const Match& match) {
  Writer writer(estimate(match));
  writer.match(match);
  return std::move(writer).take();
}

std::string emitMatches(const std::vector<Match>& matches) {
  size_t reserve = 2;
  for (const Match& m : matches) reserve += estimate(m);
  Writer writer(reserve);
  writer.matches(matches);
  return std::move(writer).take();
}

std::string emit(const AXTree& tree) {
  Writer writer(estimate(tree));
  writer.tree(tree);
  if (!writer.finite()) return std::string(FALLBACK_DOCUMENT);
  return std::move(writer).take();
}

}  // namespace glimra::accessibility
