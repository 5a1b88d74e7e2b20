#pragma once
// What the running command holds down on the device, kept beside the HID
// object: the gesture and typing code note each press and release once it
// is delivered, so that a stop request lets go of exactly what is down.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/simulatorkit.h"

namespace glimra::hid {

class HeldInput {
 public:
  // A press or a move was delivered at this point; the touch is down there.
  void touchDownAt(double ratioX, double ratioY) { touch_ = platform::simulatorkit::Point{ratioX, ratioY}; }
  void touchUp() { touch_.reset(); }
  void keyDown(std::int32_t usage) { keys_.push_back(usage); }
  // Takes back the latest press of this usage (a usage may be down twice).
  void keyUp(std::int32_t usage);

  // The last point sent while the touch is down; nothing when it is up.
  const std::optional<platform::simulatorkit::Point>& touch() const { return touch_; }
  // The keys that are down, in the order they were pressed.
  const std::vector<std::int32_t>& keys() const { return keys_; }

 private:
  std::optional<platform::simulatorkit::Point> touch_;
  std::vector<std::int32_t> keys_;
};

// The process's one record: there is one HID object per process.
HeldInput& heldInput();

}  // namespace glimra::hid
