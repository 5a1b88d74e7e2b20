// Hand-made, one pass into one buffer: no JSON library writes exactly this form.
// (Integral doubles without a point, the solidus escaped, exponents only at
// extreme magnitudes.) The buffer is reserved after a quick walk that adds up
// the text sizes, so that it is made once.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "accessibility/tree.h"
#include "text/utf8.h"

namespace glimra::accessibility {
namespace {

// What the string scan does with each byte: copy it as part of a clean run,
// write an escape for it, or check the UTF-8 sequence it starts.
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

constexpr std::array<Escape, 128> ESCAPES = [] {
  std::array<Escape, 128> t{};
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

// The length of the well-formed UTF-8 sequence that starts with the
// non-ASCII byte at p, or 0 when it is ill-formed (overlong, surrogate,
// past U+10FFFF, cut short).
size_t wellFormedLength(const unsigned char* p, size_t n) {
  unsigned b0 = p[0];
  auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return n >= 2 && cont(p[1]) ? 2 : 0;
  if (b0 < 0xF0) {
    if (n < 3) return 0;
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (b0 < 0xF5) {
    if (n < 4) return 0;
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

// Bytes of a little-endian word that need a look: controls, '"', '\\', '/'
// and non-ASCII. Only the lowest flag is exact (borrows run upwards), which
// is all the scan uses.
constexpr std::uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;

constexpr std::uint64_t zeroBytes(std::uint64_t y) { return (y - ONES) & ~y & HIGHS; }

constexpr std::uint64_t needsLook(std::uint64_t x) {
  return ((x - 0x20 * ONES) & ~x & HIGHS) | (x & HIGHS) | zeroBytes(x ^ ('"' * ONES)) |
         zeroBytes(x ^ ('\\' * ONES)) | zeroBytes(x ^ ('/' * ONES));
}

// The first byte from q on that is not CLEAN, or e. Texts are read a word
// at a time, the last word overlapping what was read before; a text of four
// to seven bytes is read as one word of its first and its last four.
[[gnu::always_inline]] inline const unsigned char* nextToLook(const unsigned char* begin, const unsigned char* q,
                                                              const unsigned char* e) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t x;
    if (e - begin >= 8) {
      for (; e - q >= 8; q += 8) {
        std::memcpy(&x, q, 8);
        if (std::uint64_t m = needsLook(x)) return q + (std::countr_zero(m) >> 3);
      }
      if (q == e) return e;
      // The last word overlaps bytes already dealt with, which may need a
      // look themselves (the escape just written): they are read as clean, or
      // their borrows would flag the byte after them (a space after a
      // control, "#" after a quote, "." after a solidus, "]" after a
      // backslash) and drop it.
      std::memcpy(&x, e - 8, 8);
      std::uint64_t keep = ~std::uint64_t{0} << (8 * (8 - (e - q)));
      std::uint64_t m = needsLook((x & keep) | ('a' * ONES & ~keep));
      return m ? e - 8 + (std::countr_zero(m) >> 3) : e;
    }
    if (q == begin && e - q >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, q, 4);
      std::memcpy(&tail, e - 4, 4);
      std::uint64_t m = needsLook(head | std::uint64_t{tail} << 32);
      if (!m) return e;
      unsigned at = static_cast<unsigned>(std::countr_zero(m)) >> 3;
      return at < 4 ? q + at : e - 8 + at;
    }
  }
  while (q < e && BYTE_CLASS[*q] == CLEAN) ++q;
  return q;
}

// `,"name":` for a key, made from its CodingKeys text; the first key of an
// object is written without the comma.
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

// The bytes of `,"name":`, the comma included.
template <auto KEY>
constexpr size_t KEY_SIZE = KEY_TEXT<KEY>.size();

// How much of the buffer is made writable at a time.
constexpr size_t STEP = 128 * 1024;

// Room for any one number: 21 integer digits and a sign in plain form, or
// "-0.00000" and 17 digits, or 17 digits with a point and "e-324"; and for
// the fixed-size copies of the digits of a fraction.
constexpr size_t NUMBER_ROOM = 48;

constexpr double TWO_TO_53 = 9007199254740992.0;

constexpr auto POWERS_OF_TEN = [] {
  std::array<std::uint64_t, 20> t{};
  t[0] = 1;
  for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
  return t;
}();

constexpr char PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// A close guess at the document's size, from the text sizes and counts
// alone, so that the buffer is made once: a late growth copies the whole
// document so far. Numbers are guessed at the length of a coordinate with a
// third (most are shorter), and escapes are not foreseen.
constexpr size_t NUMBER_GUESS = 8;

// Asks for a node's own memory ahead of its turn: a depth-first walk
// leaves each sibling array before its next element, so the hardware's
// stream detection rarely helps.
void prefetch(const AXNode& n) {
  auto bytes = reinterpret_cast<const char*>(&n);
  for (size_t at = 0; at < sizeof n; at += 64) __builtin_prefetch(bytes + at);
}

size_t ownSize(const AXNode& n) {
  // `{"role":"","label":"","value":"","identifier":"","frame":[],"enabled":false,"actions":[],"children":[]},`
  size_t size = 104 + n.role.size() + n.label.size() + n.value.size() + n.identifier.size() +
                n.frame.size() * (NUMBER_GUESS + 1);
  for (const auto& a : n.actions) size += a.size() + 3;
  return size;
}

size_t sizeHint(const AXNode& n) {
  size_t size = ownSize(n);
  for (const auto& c : n.children) size += c.children.empty() ? ownSize(c) : sizeHint(c);
  return size;
}

size_t sizeHint(const AXTree& t) {
  size_t size = 32 + t.screen.size() * (NUMBER_GUESS + 1);
  if (t.root) size += sizeHint(*t.root);
  if (t.error) size += t.error->size() + 12;
  return size;
}

// The buffer is a std::string sized ahead of the writing: each step makes
// room for what it writes, then stores through a local cursor (a member
// cursor would be reloaded after every byte stored, as a char store may
// alias it). A step that fails returns null.
class Writer {
 public:
  explicit Writer(size_t reserve) {
    out_.reserve(reserve);
    out_.resize(std::min<size_t>(out_.capacity(), STEP));
    end_ = out_.data() + out_.size();
  }

  // False when a number is not finite; the buffer is then to be dropped.
  bool tree(const AXTree& t) {
    char* p = room(out_.data(), 1 + KEY_SIZE<AXTree::CodingKeys::screen>);
    *p++ = '{';
    p = key<AXTree::CodingKeys::screen>(p, true);
    if (!(p = numbers(room(p, 2 + t.screen.size() * (NUMBER_ROOM + 1)), t.screen))) return false;
    if (t.root) {
      p = key<AXTree::CodingKeys::root>(room(p, KEY_SIZE<AXTree::CodingKeys::root>), false);
      if (!(p = node(p, *t.root, false))) return false;
    }
    if (t.error) {
      p = key<AXTree::CodingKeys::error>(room(p, KEY_SIZE<AXTree::CodingKeys::error> + 2 + t.error->size() + 1), false);
      p = string(p, *t.error, 1);
    }
    p = room(p, 1);
    *p++ = '}';
    size_ = static_cast<size_t>(p - out_.data());
    return true;
  }

  std::string take() && {
    out_.resize(size_);
    return std::move(out_);
  }

 private:
  using K = AXNode::CodingKeys;

  // One check of room for everything up to the actions, the texts counted
  // unescaped: an escape makes its own room, for what follows it too.
  char* node(char* p, const AXNode& n, bool comma) {
    __builtin_prefetch(n.frame.data());  // its own allocation, read after the texts
    // Each text takes its key, two quotes and its bytes; the frame its key,
    // two brackets and its numbers; then `,"enabled":false,"actions":[`.
    size_t afterIdentifier = KEY_SIZE<K::frame> + 2 + n.frame.size() * (NUMBER_ROOM + 1) +
                             KEY_SIZE<K::enabled> + 5 + KEY_SIZE<K::actions> + 1;
    size_t afterValue = afterIdentifier + KEY_SIZE<K::identifier> + 2 + n.identifier.size();
    size_t afterLabel = afterValue + KEY_SIZE<K::value> + 2 + n.value.size();
    size_t afterRole = afterLabel + KEY_SIZE<K::label> + 2 + n.label.size();
    p = room(p, 1 + 1 + KEY_SIZE<K::role> + 2 + n.role.size() + afterRole);
    if (comma) *p++ = ',';
    *p++ = '{';
    p = key<K::role>(p, true);
    p = string(p, n.role, afterRole);
    p = string(key<K::label>(p, false), n.label, afterLabel);
    p = string(key<K::value>(p, false), n.value, afterValue);
    p = string(key<K::identifier>(p, false), n.identifier, afterIdentifier);
    p = key<K::frame>(p, false);
    if (!(p = numbers(p, n.frame))) return nullptr;
    p = key<K::enabled>(p, false);
    if (n.enabled) {
      std::memcpy(p, "true", 4);
      p += 4;
    } else {
      std::memcpy(p, "false", 5);
      p += 5;
    }
    p = key<K::actions>(p, false);
    *p++ = '[';
    constexpr size_t AFTER_ACTIONS = 1 + KEY_SIZE<K::children> + 1;  // `],"children":[`
    for (size_t i = 0; i < n.actions.size(); ++i) {
      p = room(p, 1 + n.actions[i].size() + 2 + AFTER_ACTIONS);
      if (i) *p++ = ',';
      p = string(p, n.actions[i], AFTER_ACTIONS);
    }
    p = room(p, AFTER_ACTIONS);
    *p++ = ']';
    p = key<K::children>(p, false);
    *p++ = '[';
    for (size_t i = 0; i < n.children.size(); ++i) {
      if (i + 1 < n.children.size()) prefetch(n.children[i + 1]);
      if (!(p = node(p, n.children[i], i != 0))) return nullptr;
    }
    p = room(p, 2);
    *p++ = ']';
    *p++ = '}';
    return p;
  }

  // Writes the key of an object; the room must have been made.
  template <auto KEY>
  static char* key(char* p, bool first) {
    constexpr auto& text = KEY_TEXT<KEY>;
    if (first) {
      std::memcpy(p, text.data() + 1, text.size() - 1);
      return p + text.size() - 1;
    }
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }

  // The room must have been made: two brackets, and for each number its
  // room and a comma.
  char* numbers(char* p, const std::vector<double>& list) {
    *p++ = '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) *p++ = ',';
      if (!(p = number(p, list[i]))) return nullptr;
    }
    *p++ = ']';
    return p;
  }

  // Integral and half-integral values, nearly all of a frame's coordinates,
  // skip the general shortest-digits routine: up to 2^53 such a value is an
  // int64 count of halves, written "<integer>" or "<integer>.5". No shorter
  // text reads back as a half, since every integer that near is a double.
  // The room must have been made.
  static char* number(char* p, double v) {
    double twice = v * 2;  // exact at this magnitude
    if (twice >= -2 * TWO_TO_53 && twice <= 2 * TWO_TO_53) {  // false for NaN
      auto halves = static_cast<std::int64_t>(twice);
      if (static_cast<double>(halves) == twice) {
        *p = '-';
        p += std::signbit(v);  // -0.0 too: "-0" reads back as itself
        auto count = static_cast<std::uint64_t>(halves < 0 ? -halves : halves);
        p = writeUnsigned(p, count >> 1);
        std::memcpy(p, ".5", 2);
        return p + (count & 1) * 2;
      }
      double magnitude = std::fabs(v);
      if (magnitude >= 0x1p-9) {
        *p = '-';
        return fraction(p + (v < 0), magnitude);
      }
      // Below 2^53 the shortest plain form of <charconv> is the document's.
      if (magnitude >= 1e-6) return std::to_chars(p, p + NUMBER_ROOM, v, std::chars_format::fixed).ptr;
    } else if (!std::isfinite(v)) {
      return nullptr;
    }
    return general(p, v);
  }

  // The shortest plain text of a value in [2^-9, 2^53) that is neither
  // integral nor a half: the other coordinates, such as thirds on 3x
  // screens. Exact integer arithmetic in place of the general routine
  // (which costs a few times more), for the same text: of the decimals that
  // read back as the value, those with the fewest digits, and of those the
  // nearest, ties to even.
  static char* fraction(char* p, double a) {
    using Wide = unsigned __int128;
    auto bits = std::bit_cast<std::uint64_t>(a);
    constexpr std::uint64_t FRACTION_BITS = (std::uint64_t{1} << 52) - 1;
    std::uint64_t m = (bits & FRACTION_BITS) | (std::uint64_t{1} << 52);
    int e = static_cast<int>(bits >> 52) - 1075;  // a = m * 2^e, with e in [-61, -1] here
    // 10^e10 <= a < 10^(e10 + 1.31), so a * 10^k has 17 or 18 digits.
    int e10 = ((e + 52) * 78913) >> 18;  // floor((e + 52) * log10(2))
    int k = 16 - e10;                    // in [1, 19]
    std::uint64_t scale = POWERS_OF_TEN[k];

    // The interval of decimals that read back as a, in units of 2^(e-2),
    // scaled by 10^k: its ends are half-way to the neighbouring doubles
    // (nearer below a power of two). Divided by 2^shift (3 to 63) they give
    // the integers of 17 or 18 digits inside. An end is never itself such an
    // integer (that would take a >= 2^52, where every double is integral or
    // a half), so whether the ends belong to the interval doesn't matter.
    int shift = 2 - e;
    std::uint64_t unit = (std::uint64_t{1} << shift) - 1;
    auto quotient = [shift](Wide x) {
      return static_cast<std::uint64_t>(x) >> shift | static_cast<std::uint64_t>(x >> 64) << (64 - shift);
    };
    Wide middle = Wide{4 * m} * scale;
    Wide below = middle - Wide{scale} * ((bits & FRACTION_BITS) == 0 ? 1 : 2);  // 2 * 10^19 needs 65 bits
    Wide above = middle + Wide{scale} * 2;
    std::uint64_t low = quotient(below) + 1;
    std::uint64_t high = quotient(above);

    // Drop digits while some multiple of the next power of ten is inside,
    // keeping the value's digits and what they drop (no division by a
    // variable: it costs more than all the rest).
    std::uint64_t digits = quotient(middle);
    std::uint64_t droppedDigits = 0, step = 1;
    int dropped = 0;
    while ((low + 9) / 10 <= high / 10) {
      low = (low + 9) / 10;
      high /= 10;
      droppedDigits += digits % 10 * step;
      digits /= 10;
      step *= 10;
      ++dropped;
    }
    // The multiple nearest the value (ties to even), kept inside: below a
    // power of two the interval is lopsided.
    Wide rest = (Wide{droppedDigits} << shift) + (static_cast<std::uint64_t>(middle) & unit);
    Wide half = Wide{step} << shift;
    if (2 * rest > half || (2 * rest == half && (digits & 1))) ++digits;
    digits = std::clamp(digits, low, high);

    // At most 18 digits, written as 2 + 8 + 8 with leading zeros, of which
    // 17 - dropped or one or two more are significant. The copies are of a
    // fixed size, past what is needed (the buffer and the room allow it).
    char text[18 + 24] = {};
    write2(text, static_cast<unsigned>(digits / 10000000000000000u));
    write8(text + 2, static_cast<std::uint32_t>(digits / 100000000 % 100000000));
    write8(text + 10, static_cast<std::uint32_t>(digits % 100000000));
    int count = 17 - dropped + (digits >= POWERS_OF_TEN[17 - dropped]) + (digits >= POWERS_OF_TEN[18 - dropped]);
    const char* first = text + 18 - count;
    int after = k - dropped;  // digits after the point, at least one as a is not integral
    int before = count - after;
    if (before > 0) {  // at most 16: a < 2^53
      std::memcpy(p, first, 16);
      p += before;
      *p++ = '.';
      std::memcpy(p, first + before, 24);
      return p + after;
    }
    std::memcpy(p, "0.00", 4);  // a >= 2^-9: at most two zeros after the point
    p += 2 - before;
    std::memcpy(p, first, 24);
    return p + count;
  }

  static void write2(char* p, unsigned x) { std::memcpy(p, PAIRS + 2 * x, 2); }

  // Exactly eight digits, leading zeros included, in independent halves.
  static void write8(char* p, std::uint32_t x) {
    std::uint32_t high = x / 10000, low = x % 10000;
    write2(p, high / 100);
    write2(p + 2, high % 100);
    write2(p + 4, low / 100);
    write2(p + 6, low % 100);
  }

  // Most coordinates have at most four integer digits: those are written
  // as one word without a branch on their length.
  static char* writeUnsigned(char* p, std::uint64_t x) {
    if (x >= 10000) return std::to_chars(p, p + 20, x).ptr;
    std::uint32_t word;  // the four digits with leading zeros, first in the lowest byte
    std::memcpy(&word, PAIRS + 2 * (x / 100), 2);
    std::memcpy(reinterpret_cast<char*>(&word) + 2, PAIRS + 2 * (x % 100), 2);
    unsigned length = 1 + (x >= 10) + (x >= 100) + (x >= 1000);
    if constexpr (std::endian::native == std::endian::little) {
      word >>= 8 * (4 - length);
      std::memcpy(p, &word, 4);
    } else {
      std::memcpy(p, reinterpret_cast<char*>(&word) + 4 - length, length);
    }
    return p + length;
  }

  // The shortest round-trip digits from <charconv>, laid out in plain
  // notation for 1e-6 <= |v| < 1e21 (integral values from 2^53 up: the
  // digits and then zeros) and with an exponent outside that range.
  static char* general(char* p, double v) {
    char sci[NUMBER_ROOM];
    char* sciEnd = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* c = sci;
    if (*c == '-') {
      *p++ = '-';
      ++c;
    }
    char digits[20];
    int count = 0;
    for (; *c != 'e'; ++c)
      if (*c != '.') digits[count++] = *c;
    ++c;  // 'e'
    bool negativeExponent = *c++ == '-';
    int exponent = 0;
    std::from_chars(c, sciEnd, exponent);
    if (negativeExponent) exponent = -exponent;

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

  // Most texts are short and need no escape. Up to 16 bytes, a text is
  // read as at most two (overlapping) words, checked and stored as read,
  // with one branch on its length; longer ones are checked a word at a
  // time and copied whole. Otherwise the clean runs between escapes are
  // copied at once.
  // The room must have been made for the quotes, every byte unescaped and
  // `after` bytes more: each escape makes room for itself, the rest of the
  // text and those.
  char* string(char* p, std::string_view s, size_t after) {
    size_t n = s.size();
    auto b = reinterpret_cast<const unsigned char*>(s.data());
    auto e = b + n;
    if constexpr (std::endian::native == std::endian::little) {
      if (n <= 16) {
        if (n >= 8) {
          std::uint64_t head, tail;
          std::memcpy(&head, b, 8);
          std::memcpy(&tail, e - 8, 8);
          if (needsLook(head) | needsLook(tail)) [[unlikely]] return escaped(p, s, nextToLook(b, b, e), after);
          std::memcpy(p + 1, &head, 8);
          std::memcpy(p + 1 + n - 8, &tail, 8);
        } else if (n >= 4) {
          std::uint32_t head, tail;
          std::memcpy(&head, b, 4);
          std::memcpy(&tail, e - 4, 4);
          if (needsLook(head | std::uint64_t{tail} << 32)) [[unlikely]] return escaped(p, s, nextToLook(b, b, e), after);
          std::memcpy(p + 1, &head, 4);
          std::memcpy(p + 1 + n - 4, &tail, 4);
        } else if (n > 0) {
          // The first, middle and last bytes cover a text of one to three.
          unsigned char first = b[0], middle = b[n / 2], last = b[n - 1];
          if (BYTE_CLASS[first] | BYTE_CLASS[middle] | BYTE_CLASS[last]) [[unlikely]]
            return escaped(p, s, nextToLook(b, b, e), after);
          p[1] = static_cast<char>(first);
          p[1 + n / 2] = static_cast<char>(middle);
          p[n] = static_cast<char>(last);
        }
        p[0] = '"';
        p[n + 1] = '"';
        return p + n + 2;
      }
    }
    auto q = nextToLook(b, b, e);
    if (q != e) [[unlikely]] return escaped(p, s, q, after);
    *p++ = '"';
    p = copyRun(p, b, n);
    *p++ = '"';
    return p;
  }

  // From the first byte that needs a look (q) on. Text that turns out not
  // to be well-formed is rewritten repaired.
  [[gnu::noinline]] char* escaped(char* p, std::string_view s, const unsigned char* q, size_t after) {
    size_t start = static_cast<size_t>(p - out_.data());
    *p++ = '"';
    auto b = reinterpret_cast<const unsigned char*>(s.data());
    auto e = b + s.size();
    auto run = b;
    for (; q < e; q = nextToLook(b, q, e)) {
      if (*q >= 0x80) {
        size_t length = wellFormedLength(q, static_cast<size_t>(e - q));
        if (length == 0) {
          // The repair may lengthen the text (U+FFFD for each bad byte).
          std::string repaired = text::repairUtf8(s);
          p = room(out_.data() + start, repaired.size() + 2 + after);
          return string(p, repaired, after);
        }
        q += length;
      } else {
        p = copyRun(p, run, static_cast<size_t>(q - run));
        const Escape& escape = ESCAPES[*q];
        // The entries are stored 6 bytes wide whatever their size.
        p = room(p, sizeof escape.text + static_cast<size_t>(e - q) + after);
        std::memcpy(p, escape.text, sizeof escape.text);
        p += escape.size;
        run = ++q;
      }
    }
    p = copyRun(p, run, static_cast<size_t>(e - run));
    *p++ = '"';
    return p;
  }

  // Most runs are a short word: two overlapping loads instead of a call.
  static char* copyRun(char* p, const unsigned char* from, size_t n) {
    if (n >= 8 && n <= 16) {
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(p, &head, 8);
      std::memcpy(p + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(p, &head, 4);
      std::memcpy(p + n - 4, &tail, 4);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(from[i]);
    } else {
      std::memcpy(p, from, n);
    }
    return p + n;
  }

  [[gnu::always_inline]] char* room(char* p, size_t n) {
    if (static_cast<size_t>(end_ - p) < n) [[unlikely]] return grow(p, n);
    return p;
  }

  // Within the reserve, the written part grows a step at a time: resizing
  // fills with zeros, and a step is written while it is still in the cache.
  [[gnu::noinline]] char* grow(char* p, size_t n) {
    size_t used = static_cast<size_t>(p - out_.data());
    if (used + n > out_.capacity()) out_.reserve(std::max(out_.capacity() * 2, used + n));
    out_.resize(std::min(out_.capacity(), used + std::max(n, STEP)));
    end_ = out_.data() + out_.size();
    return out_.data() + used;
  }

  std::string out_;
  char* end_;
  size_t size_ = 0;
};

}  // namespace

std::string emit(const AXTree& tree) {
  Writer writer(sizeHint(tree));
  if (!writer.tree(tree)) return std::string(FALLBACK_DOCUMENT);
  return std::move(writer).take();
}

}  // namespace glimra::accessibility
