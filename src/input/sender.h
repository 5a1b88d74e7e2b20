#pragma once
// One command's events on their way to a transport, with the record of what
// is down, so that a stop signal in the middle lets go of it.

#include <cstdint>

#include "hid/transport.h"
#include "input/held.h"

namespace glimra::input {

class Sender {
 public:
  explicit Sender(hid::Transport& transport) : transport_(transport) {}

  // One event, noted in the held record once it was sent. Before it, a stop
  // signal recorded in the open stop window is honoured: what is down is
  // released (the touch at the last point sent, then the keys in reverse
  // order of pressing), the transport finished, and the reason is
  // "input-interrupted". A release that fails gives its own reason.
  hid::Reason touch(hid::Phase phase, double ratioX, double ratioY);
  hid::Reason key(std::int32_t usage, hid::KeyDirection direction);
  // After the command's last event.
  hid::Reason finish() { return transport_.finish(); }

 private:
  hid::Reason stopIfRequested();

  hid::Transport& transport_;
  HeldInput held_;
};

}  // namespace glimra::input
