#pragma once
// UTF-8 text as the tool reads and writes it: outside bytes are repaired once
// (each ill-formed sequence becomes U+FFFD), and from then on text is a
// std::string of well-formed UTF-8.

#include <string>
#include <string_view>

namespace glimra::text {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with
// U+FFFD (the Unicode recommended practice, as Foundation and Swift do).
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
