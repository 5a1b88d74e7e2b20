#pragma once
// Key chords: the words of the key command (modifier names, then one key
// name or character) resolved to a key usage and the modifiers to hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimra::keyboard {

struct Chord {
  int32_t usage;
  // Pressed in this order and released in reverse; may repeat a usage.
  std::vector<int32_t> modifiers;
  bool operator==(const Chord&) const = default;
};

// The usage of a modifier name ("cmd", "shift", ...), in any case.
std::optional<int32_t> modifierUsage(std::string_view name);

// The chord of a key or shortcut name ("return", "copy", "cmd+a", ...), in
// any case.
std::optional<Chord> namedChord(std::string_view name);

// A word that the key command resolves to exactly this usage, for people
// reading back what was sent: the first key name of the usage ("return",
// "tab", "space", "left"), else the first modifier name ("cmd", "shift"),
// else the character its key types without Shift ("a", "1", "/"); nothing
// for a usage that no name or character presses.
std::optional<std::string_view> keyName(int32_t usage);

// Modifier names followed by exactly one key: a name, or a single character
// that has a key. Arguments are well-formed UTF-8.
std::optional<Chord> resolveChord(const std::vector<std::string>& arguments);

}  // namespace glimra::keyboard
