#include "keyboard/keymap.h"

#include <array>

namespace glimra::keyboard {
namespace {

struct Punctuation {
  char32_t character;
  int32_t usage;
  bool shift;
};

// The punctuation keys of the US layout, both levels; the digits' shifted
// symbols live here too, the digits themselves don't.
constexpr std::array<Punctuation, 32> PUNCTUATION = {{
    {U'-', 0x2D, false},  {U'_', 0x2D, true},
    {U'=', 0x2E, false},  {U'+', 0x2E, true},
    {U'[', 0x2F, false},  {U'{', 0x2F, true},
    {U']', 0x30, false},  {U'}', 0x30, true},
    {U'\\', 0x31, false}, {U'|', 0x31, true},
    {U';', 0x33, false},  {U':', 0x33, true},
    {U'\'', 0x34, false}, {U'"', 0x34, true},
    {U'`', 0x35, false},  {U'~', 0x35, true},
    {U',', 0x36, false},  {U'<', 0x36, true},
    {U'.', 0x37, false},  {U'>', 0x37, true},
    {U'/', 0x38, false},  {U'?', 0x38, true},
    {U'!', 0x1E, true},   {U'@', 0x1F, true},
    {U'#', 0x20, true},   {U'$', 0x21, true},
    {U'%', 0x22, true},   {U'^', 0x23, true},
    {U'&', 0x24, true},   {U'*', 0x25, true},
    {U'(', 0x26, true},   {U')', 0x27, true},
}};

}  // namespace

std::optional<KeyUsage> usbUsage(char32_t scalar) {
  if (scalar >= U'a' && scalar <= U'z') return KeyUsage{static_cast<int32_t>(scalar) - 0x5D, false};
  if (scalar >= U'A' && scalar <= U'Z') return KeyUsage{static_cast<int32_t>(scalar) - 0x3D, true};
  if (scalar >= U'1' && scalar <= U'9') return KeyUsage{static_cast<int32_t>(scalar) - 0x13, false};
  switch (scalar) {
    case U'\t': return KeyUsage{0x2B, false};
    case U'\n': return KeyUsage{0x28, false};
    case U'\r': return KeyUsage{0x28, false};
    case U' ': return KeyUsage{0x2C, false};
    case U'0': return KeyUsage{0x27, false};
    // Characters match as text does, under canonical equivalence, and these
    // two are the only scalars that decompose to a single table character.
    case 0x037E: scalar = U';'; break;  // GREEK QUESTION MARK
    case 0x1FEF: scalar = U'`'; break;  // GREEK VARIA
    default: break;
  }
  for (const Punctuation& p : PUNCTUATION) {
    if (p.character == scalar) return KeyUsage{p.usage, p.shift};
  }
  return std::nullopt;
}

}  // namespace glimra::keyboard
