#pragma once
// What a command holds down on the device: each press and release is noted
// once it was sent, so that a stop request lets go of exactly what is down.

#include <cstdint>
#include <optional>
#include <vector>

namespace glimra::input {

struct Point {
  double x, y;
};

class HeldInput {
 public:
  // A press or a move was sent at this point; the touch is down there.
  void touchDownAt(double ratioX, double ratioY) { touch_ = Point{ratioX, ratioY}; }
  void touchUp() { touch_.reset(); }
  void keyDown(std::int32_t usage) { keys_.push_back(usage); }
  // Takes back the latest press of this usage (a usage may be down twice).
  void keyUp(std::int32_t usage);

  // The last point sent while the touch is down; nothing when it is up.
  const std::optional<Point>& touch() const { return touch_; }
  // The keys that are down, in the order they were pressed.
  const std::vector<std::int32_t>& keys() const { return keys_; }

 private:
  std::optional<Point> touch_;
  std::vector<std::int32_t> keys_;
};

}  // namespace glimra::input
