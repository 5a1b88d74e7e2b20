// Typing and key chords.
#include "input/input.h"
#include "input/sender.h"
#include "keyboard/keymap.h"
#include "platform/clock.h"
#include "text/utf8.h"

namespace glimra::input {
namespace {

// With the gap below, a typed character takes at least 24 ms unless a stop cuts a pause short.
constexpr std::uint32_t TYPING_HOLD_MICROSECONDS = 12000;
constexpr std::uint32_t TYPING_GAP_MICROSECONDS = 12000;
constexpr std::uint32_t CHORD_HOLD_MICROSECONDS = 30000;

}  // namespace

using hid::KeyDirection;
using hid::Reason;

// "A" sends Left Shift down, 0x04 down, a 12 ms hold, 0x04 up, Left Shift up, then a 12 ms gap.
Reason typeText(hid::Transport& transport, std::string_view text) {
  Sender sender(transport);
  // One step per scalar: a character made of several scalars types those
  // that have a key (e + U+0301 types e); scalars without a key send nothing.
  for (char32_t scalar : text::scalars(text)) {
    std::optional<keyboard::KeyUsage> key = keyboard::usbUsage(scalar);
    if (!key) continue;
    if (key->shift) {
      if (Reason failed = sender.key(keyboard::LEFT_SHIFT, KeyDirection::down)) return failed;
    }
    if (Reason failed = sender.key(key->usage, KeyDirection::down)) return failed;
    // A stop ends this pause early; the release that follows then finds it, lets go of the key and
    // any Shift, and returns the stop reason.
    platform::clock::sleepMicroseconds(TYPING_HOLD_MICROSECONDS);
    if (Reason failed = sender.key(key->usage, KeyDirection::up)) return failed;
    if (key->shift) {
      if (Reason failed = sender.key(keyboard::LEFT_SHIFT, KeyDirection::up)) return failed;
    }
    platform::clock::sleepMicroseconds(TYPING_GAP_MICROSECONDS);
  }
  // Sender's finish doesn't check for a stop, so one recorded during the last gap leaves the text
  // fully typed.
  return sender.finish();
}

// Modifiers {0xE3, 0xE1} with usage 0x04 go down as E3, E1, 04 and come up as 04, E1, E3. A
// repeated modifier is pressed and released once per entry.
Reason keyChord(hid::Transport& transport, std::int32_t usage, const std::vector<std::int32_t>& modifiers) {
  Sender sender(transport);
  for (std::int32_t modifier : modifiers) {
    if (Reason failed = sender.key(modifier, KeyDirection::down)) return failed;
  }
  if (Reason failed = sender.key(usage, KeyDirection::down)) return failed;
  platform::clock::sleepMicroseconds(CHORD_HOLD_MICROSECONDS);
  if (Reason failed = sender.key(usage, KeyDirection::up)) return failed;
  for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
    if (Reason failed = sender.key(*modifier, KeyDirection::up)) return failed;
  }
  return sender.finish();
}

}  // namespace glimra::input
