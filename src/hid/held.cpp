#include "hid/held.h"

#include <algorithm>

#include "cli/fail.h"
#include "hid/hid.h"
#include "platform/interrupt.h"

namespace glimra::hid {

void HeldInput::keyUp(std::int32_t usage) {
  auto latest = std::find(keys_.rbegin(), keys_.rend(), usage);
  if (latest != keys_.rend()) keys_.erase(std::next(latest).base());
}

HeldInput& heldInput() {
  static HeldInput held;
  return held;
}

void HID::stopIfRequested() {
  if (!platform::interrupt::stopRequested()) return;
  // Each release built as the command would build its own; a release that
  // fails ends the process with its delivery diagnostic, as any does.
  const HeldInput& held = heldInput();
  if (held.touch()) deliver(touchMessage(held.touch()->x, held.touch()->y, false));
  const std::vector<std::int32_t>& keys = held.keys();
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) deliver(ownMessage(buildKey(*key, KEY_UP)));
  cli::fail("input-interrupted");
}

}  // namespace glimra::hid
