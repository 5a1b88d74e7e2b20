#pragma once
// UTF-8 text as the tool reads and writes it: outside bytes are repaired once
// (each ill-formed sequence becomes U+FFFD), and from then on text is a
// std::string of well-formed UTF-8.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace glimra::text {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// One step of decoding bytes as UTF-8: the sequence at the front, either
// well-formed or the maximal ill-formed subpart that stands for one U+FFFD
// (the Unicode recommended practice, as Foundation and Swift do).
struct Decoded {
  std::string_view bytes;  // empty only at the end of the input
  char32_t scalar;         // REPLACEMENT for an ill-formed sequence
  bool wellFormed;
};

// The step at the front of bytes.
Decoded decodeFront(std::string_view bytes);

// The steps of bytes in order, every byte in exactly one:
//   for (const text::Decoded& d : text::decode(bytes)) ...
class Decoding {
 public:
  class iterator {
   public:
    using value_type = Decoded;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(std::string_view bytes) : rest_(bytes), front_(decodeFront(bytes)) {}
    const Decoded& operator*() const { return front_; }
    const Decoded* operator->() const { return &front_; }
    iterator& operator++() {
      rest_.remove_prefix(front_.bytes.size());
      front_ = decodeFront(rest_);
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return rest_.empty(); }

   private:
    std::string_view rest_;
    Decoded front_{};
  };

  explicit Decoding(std::string_view bytes) : bytes_(bytes) {}
  iterator begin() const { return iterator(bytes_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view bytes_;
};

inline Decoding decode(std::string_view bytes) { return Decoding(bytes); }

// The bytes with each maximal ill-formed subpart replaced by U+FFFD.
std::string repairUtf8(std::string_view bytes);

// The length of the well-formed sequence that bytes starts with (1 to 4),
// or 0 when it starts with an ill-formed one or is empty.
size_t wellFormedLength(std::string_view bytes);

// The Unicode scalars of well-formed UTF-8 text, in order.
std::u32string scalars(std::string_view utf8);

// Appends the UTF-8 form of a scalar (a surrogate or a value past U+10FFFF
// is written as U+FFFD).
void appendUtf8(std::string& out, char32_t scalar);

// UTF-16 both ways, for the platform's strings: lone surrogates read as U+FFFD.
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

}  // namespace glimra::text
