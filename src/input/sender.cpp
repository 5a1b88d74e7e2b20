/*
 * Sends each event in three steps: honour a pending stop, pass the event to the transport, then
 * note it in the held record. A failed send returns before the note, so the record lists only what
 * the transport accepted.
 */
#include "input/sender.h"

#include <vector>

#include "platform/interrupt.h"

namespace glimra::input {

hid::Reason Sender::touch(hid::Phase phase, double ratioX, double ratioY) {
  if (hid::Reason stopped = stopIfRequested()) return stopped;
  if (hid::Reason failed = transport_.touch(phase, ratioX, ratioY)) return failed;
  // Every phase but up counts as down, so a move also shifts the point where a stop releases the
  // touch.
  if (phase == hid::Phase::up) held_.touchUp();
  else held_.touchDownAt(ratioX, ratioY);
  return hid::Reason();
}

hid::Reason Sender::key(std::int32_t usage, hid::KeyDirection direction) {
  if (hid::Reason stopped = stopIfRequested()) return stopped;
  if (hid::Reason failed = transport_.key(usage, direction)) return failed;
  if (direction == hid::KeyDirection::down) held_.keyDown(usage);
  else held_.keyUp(usage);
  return hid::Reason();
}

hid::Reason Sender::stopIfRequested() {
  if (!platform::interrupt::stopRequested()) return hid::Reason();
  if (const auto& touch = held_.touch()) {
    if (hid::Reason failed = transport_.touch(hid::Phase::up, touch->x, touch->y)) return failed;
  }
  // Releases go straight to the transport: key() would check for the stop again and change this
  // list during the loop.
  const std::vector<std::int32_t>& keys = held_.keys();
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    if (hid::Reason failed = transport_.key(*key, hid::KeyDirection::up)) return failed;
  }
  if (hid::Reason failed = transport_.finish()) return failed;
  return hid::Reason("input-interrupted");
}

}  // namespace glimra::input
