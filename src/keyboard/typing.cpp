// Typing and key chords: methods of the HID object that send keyboard
// messages, built by the simulator's keyboard builder and sent unchanged.
#include "hid/held.h"
#include "hid/hid.h"
#include "keyboard/keymap.h"
#include "platform/clock.h"
#include "text/utf8.h"

namespace glimra::hid {
namespace {

constexpr std::uint32_t TYPING_HOLD_MICROSECONDS = 12000;
constexpr std::uint32_t TYPING_GAP_MICROSECONDS = 12000;
constexpr std::uint32_t CHORD_HOLD_MICROSECONDS = 30000;

}  // namespace

void HID::sendKey(std::int32_t usage, std::int32_t direction) {
  stopIfRequested();
  deliver(ownMessage(buildKey(usage, direction)));
  if (direction == KEY_DOWN) heldInput().keyDown(usage);
  else heldInput().keyUp(usage);
}

void HID::typeText(std::string_view text) {
  // One step per scalar: a character made of several scalars types those
  // that have a key (e + U+0301 types e); scalars without a key send nothing.
  for (char32_t scalar : text::scalars(text)) {
    std::optional<keyboard::KeyUsage> key = keyboard::usbUsage(scalar);
    if (!key) continue;
    if (key->shift) sendKey(keyboard::LEFT_SHIFT, KEY_DOWN);
    sendKey(key->usage, KEY_DOWN);
    platform::clock::sleepMicroseconds(TYPING_HOLD_MICROSECONDS);
    sendKey(key->usage, KEY_UP);
    if (key->shift) sendKey(keyboard::LEFT_SHIFT, KEY_UP);
    platform::clock::sleepMicroseconds(TYPING_GAP_MICROSECONDS);
  }
}

void HID::keyChord(std::int32_t usage, const std::vector<std::int32_t>& modifiers) {
  for (std::int32_t modifier : modifiers) sendKey(modifier, KEY_DOWN);
  sendKey(usage, KEY_DOWN);
  platform::clock::sleepMicroseconds(CHORD_HOLD_MICROSECONDS);
  sendKey(usage, KEY_UP);
  for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) sendKey(*modifier, KEY_UP);
}

}  // namespace glimra::hid
