#pragma once
// The seam between the input logic (gestures, typing, chords) and the
// channels that carry input into the simulator: the legacy HID client
// (hid.h) and the CoreDevice HID service (coredevice.h).

#include <cstdint>

#include "hid/reason.h"

namespace glimra::hid {

// A touch: its first contact, a move while it is down, its release.
enum class Phase { down, move, up };
enum class KeyDirection { down, up };

// One event at a time: each call returns once the event is sent and the
// channel took it, or with the reason it could not be.
class Transport {
 public:
  virtual ~Transport() = default;
  // At ratios of the screen (x / w, y / h), neither clamped nor checked.
  virtual Reason touch(Phase phase, double ratioX, double ratioY) = 0;
  // A usage of the USB HID Keyboard/Keypad page.
  virtual Reason key(std::int32_t usage, KeyDirection direction) = 0;
  // After the command's last event: lets the simulator take what was sent,
  // then closes the channel. No event follows.
  virtual Reason finish() = 0;

  // Between two commands on one channel (a batch), with nothing held:
  // whether the channel can still carry input. A channel that was cut off
  // cannot, even if it would reconnect: the other side forgot its peer.
  virtual bool usable() const { return true; }
  // Asks the other side whether it still answers, for a channel that sat
  // idle; one with no such question (the legacy client) always does.
  virtual Reason recheck() { return Reason(); }
};

}  // namespace glimra::hid
