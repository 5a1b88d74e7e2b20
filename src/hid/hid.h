#pragma once
// The HID object: the tool's one channel for input into the simulator.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
// SimulatorKit below the developer directory D, tried in this order: D's
// own PrivateFrameworks (Xcode 26 and older), then the SharedFrameworks
// folder beside D (Xcode 27 moved it there). Each is appended to D as it is.
inline constexpr const char* SIMULATORKIT_PATH = "/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit";
inline constexpr const char* SHARED_SIMULATORKIT_PATH = "/../SharedFrameworks/SimulatorKit.framework/SimulatorKit";
inline constexpr const char* HID_CLIENT_CLASS = "SimulatorKit.SimDeviceLegacyHIDClient";
// How long a message may take to complete, counted from the send call's return.
inline constexpr double SEND_DEADLINE_SECONDS = 5.0;

// The touch message: a header and two event records of 144 bytes each.
inline constexpr std::size_t TOUCH_MESSAGE_SIZE = 320;
inline constexpr std::uint32_t TAP_HOLD_MICROSECONDS = 60000;

// The directions of a keyboard message.
inline constexpr std::int32_t KEY_DOWN = 1;
inline constexpr std::int32_t KEY_UP = 2;

// Copies the bytes of a plain value into the buffer at a byte offset, with no
// alignment needed (the touch message has a 64-bit field at offset 36).
template <class T>
void store(T value, std::size_t offset, std::uint8_t* buffer) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(buffer + offset, &value, sizeof value);
}

// The step count and pause of a swipe of ms milliseconds; nothing when ms
// has no step count (ms * 0.0625 not finite, or beyond the 64-bit range) or
// no interval (not above -1 and below 2^32 microseconds).
struct SwipeTiming {
  std::int64_t steps;
  std::uint32_t intervalMicroseconds;
  bool operator==(const SwipeTiming&) const = default;
};
std::optional<SwipeTiming> swipeTiming(double ms);

class HID {
 public:
  // Loads SimulatorKit below developerDir, resolves both builders, opens the
  // legacy HID client for the device and resolves its send method; any
  // failure ends the process through fail().
  HID(platform::objc::Id device, const std::string& developerDir);
  // Releases the client, then the send queue.
  ~HID();
  HID(const HID&) = delete;
  HID& operator=(const HID&) = delete;

  // Touch (hid/touch.cpp).
  MessageBuffer touchMessage(double ratioX, double ratioY, bool down);
  void tap(double x, double y, double w, double h);
  // Refuses (fail) a duration that swipeTiming rejects, before sending anything.
  void swipe(double x1, double y1, double x2, double y2, double w, double h, double ms);

  // Keyboard (keyboard/typing.cpp). typeText takes well-formed UTF-8 and
  // types each scalar that has a key, Left Shift around the shifted ones;
  // keyChord presses the modifiers in order, the key, and releases in reverse.
  void typeText(std::string_view text);
  void keyChord(std::int32_t usage, const std::vector<std::int32_t>& modifiers);

 private:
  friend class HIDTest;  // sends single messages

  // Sends one message and waits for its completion (5 s after the send call
  // returned); takes the buffer over. Any failure ends the process.
  void deliver(MessageBuffer message);
  // One message of a gesture or of typing: built, delivered, and noted in
  // the held record (held.h). Before it, a stop request is honoured.
  void sendTouch(double ratioX, double ratioY, bool down);
  void sendKey(std::int32_t usage, std::int32_t direction);
  // When a stop signal was recorded: releases what is held, in reverse
  // order of pressing, and ends the process with "input-interrupted".
  void stopIfRequested();

  platform::simulatorkit::MouseBuilder buildMouse = nullptr;
  platform::simulatorkit::KeyboardBuilder buildKey = nullptr;
  platform::objc::Ref client;
  platform::objc::Sel sendSel = nullptr;
  platform::simulatorkit::SendImp send = nullptr;
  platform::dispatch::Queue sendQueue;
};

// A builder's or the allocator's result as an owned buffer; a null result
// ends the process with fail("no-hid-message"), so nothing is sent from it.
MessageBuffer ownMessage(void* built);

}  // namespace glimra::hid
