#pragma once
// The character key map: which key of a US keyboard layout types a given
// Unicode scalar, as a usage of the USB HID Keyboard/Keypad page (0x07).

#include <cstdint>
#include <optional>

namespace glimra::keyboard {

// Modifier usages; only the left-hand keys are ever pressed.
inline constexpr int32_t LEFT_CONTROL = 0xE0;
inline constexpr int32_t LEFT_SHIFT = 0xE1;
inline constexpr int32_t LEFT_ALT = 0xE2;
inline constexpr int32_t LEFT_GUI = 0xE3;

struct KeyUsage {
  int32_t usage;
  bool shift;  // Left Shift is held around the key
  bool operator==(const KeyUsage&) const = default;
};

// The key that types the scalar, or nothing when no key does. Pure.
std::optional<KeyUsage> usbUsage(char32_t scalar);

}  // namespace glimra::keyboard
