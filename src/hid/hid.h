#pragma once
// The HID object: the tool's one channel for input into the simulator.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch.h"
#include "platform/objc.h"
#include "platform/simulatorkit.h"

namespace glimra::hid {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// One complete HID message in C-heap memory, with exactly one owner.
using MessageBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

inline constexpr const char* QUEUE_LABEL_PREFIX = "dev.glimra";

// The step count and pause of a swipe of ms milliseconds; nothing when ms
// has no step count (not finite, or beyond the 64-bit range) or no interval
// (not above -1 and below 2^32 microseconds).
struct SwipeTiming {
  std::int64_t steps;
  std::uint32_t intervalMicroseconds;
};
std::optional<SwipeTiming> swipeTiming(double ms);

class HID {
 public:
  // Loads SimulatorKit below developerDir, resolves both builders, opens the
  // legacy HID client for the device and resolves its send method; any
  // failure ends the process through fail().
  HID(platform::objc::Id device, const std::string& developerDir);
  ~HID();
  HID(const HID&) = delete;
  HID& operator=(const HID&) = delete;

  // Touch (hid/touch.cpp).
  MessageBuffer touchMessage(double ratioX, double ratioY, bool down);
  void tap(double x, double y, double w, double h);
  void swipe(double x1, double y1, double x2, double y2, double w, double h, double ms);

  // Keyboard (keyboard/typing.cpp).
  void typeText(std::string_view text);
  void keyChord(std::int32_t usage, const std::vector<std::int32_t>& modifiers);

 private:
  // Sends one message and waits for its completion (5 s after the send call
  // returned); takes the buffer over. Any failure ends the process.
  void deliver(MessageBuffer message);

  platform::simulatorkit::MouseBuilder buildMouse;
  platform::simulatorkit::KeyboardBuilder buildKey;
  platform::objc::Ref client;
  platform::objc::Sel sendSel;
  platform::simulatorkit::SendImp send;
  platform::dispatch::Queue sendQueue;
};

}  // namespace glimra::hid
