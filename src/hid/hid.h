#pragma once
// The HID object: the legacy HID client of SimulatorKit, which takes the
// messages that SimulatorKit's own builders make.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "hid/reason.h"
#include "hid/transport.h"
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

// The direction argument of both builders: a press (a touch moving counts
// as one) or a release.
inline constexpr std::int32_t DIRECTION_DOWN = 1;
inline constexpr std::int32_t DIRECTION_UP = 2;

// Copies the bytes of a plain value into the buffer at a byte offset, with no
// alignment needed (the touch message has a 64-bit field at offset 36).
template <class T>
void store(T value, std::size_t offset, std::uint8_t* buffer) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(buffer + offset, &value, sizeof value);
}

class HID {
 public:
  // Loads SimulatorKit below developerDir, resolves both builders, opens the
  // legacy HID client for the device and resolves its send method; or the
  // reason of the first step that failed.
  static Opened<HID> open(platform::objc::Id device, const std::string& developerDir);
  // Releases the client, then the send queue.
  ~HID();
  HID(const HID&) = delete;
  HID& operator=(const HID&) = delete;

  // The 320-byte touch message for a press (a move is one too) or a release
  // at these ratios, made from the touch builder's (hid/touch.cpp). Empty
  // when the builder or the allocator gave nothing.
  MessageBuffer touchMessage(double ratioX, double ratioY, bool down);
  // The keyboard builder's message, sent as it is; empty when it gave nothing.
  MessageBuffer keyMessage(std::int32_t usage, std::int32_t direction);

  // Sends one message and waits for its completion (5 s after the send call
  // returned); takes the buffer over. An empty buffer is "no-hid-message",
  // and nothing is sent.
  Reason deliver(MessageBuffer message);

 private:
  HID();

  platform::simulatorkit::MouseBuilder buildMouse = nullptr;
  platform::simulatorkit::KeyboardBuilder buildKey = nullptr;
  platform::objc::Ref client;
  platform::objc::Sel sendSel = nullptr;
  platform::simulatorkit::SendImp send = nullptr;
  platform::dispatch::Queue sendQueue;
};

// The HID object as a transport: touches and keys become builder messages,
// each delivered and confirmed before the call returns, so nothing is left
// in flight when the command ends.
class LegacyTransport final : public Transport {
 public:
  explicit LegacyTransport(std::unique_ptr<HID> hid) : hid_(std::move(hid)) {}
  // A move is a press at the new point: the client knows no other kind.
  Reason touch(Phase phase, double ratioX, double ratioY) override;
  Reason key(std::int32_t usage, KeyDirection direction) override;
  Reason finish() override { return Reason(); }

 private:
  std::unique_ptr<HID> hid_;
};

}  // namespace glimra::hid
