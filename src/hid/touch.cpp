// The touch message: the touch builder's message reshaped into a header and
// two event records.
#include <cstdlib>

#include "hid/hid.h"
#include "platform/clock.h"

namespace glimra::hid {
namespace {

constexpr std::int32_t MOUSE_EVENT_KIND = 50;
constexpr std::uint32_t EVENT_RECORD_SIZE = 144;
constexpr std::size_t RECORD_1 = 32;
constexpr std::size_t RECORD_2 = 176;
// The part of the builder's message that becomes the record's payload.
constexpr std::size_t PAYLOAD_OFFSET = 48;
constexpr std::size_t PAYLOAD_SIZE = 112;

MessageBuffer own(void* memory) { return MessageBuffer(static_cast<std::uint8_t*>(memory)); }

}  // namespace

MessageBuffer HID::touchMessage(double ratioX, double ratioY, bool down) {
  const platform::simulatorkit::Point point{ratioX, ratioY};
  MessageBuffer built = own(buildMouse(&point, nullptr, MOUSE_EVENT_KIND, down ? DIRECTION_DOWN : DIRECTION_UP, false));
  MessageBuffer message = own(std::calloc(TOUCH_MESSAGE_SIZE, 1));
  if (!built || !message) return MessageBuffer();
  store(ratioX, 60, built.get());
  store(ratioY, 68, built.get());

  std::uint8_t* m = message.get();
  store(EVENT_RECORD_SIZE, 24, m);
  store(std::uint8_t{2}, 28, m);
  store(std::uint32_t{11}, RECORD_1, m);
  store(platform::clock::machAbsoluteTime(), RECORD_1 + 4, m);
  std::memcpy(m + PAYLOAD_OFFSET, built.get() + PAYLOAD_OFFSET, PAYLOAD_SIZE);
  built.reset();
  std::memcpy(m + RECORD_2, m + RECORD_1, EVENT_RECORD_SIZE);
  store(std::uint32_t{1}, RECORD_2 + 16, m);
  store(std::uint32_t{2}, RECORD_2 + 20, m);
  return message;
}

}  // namespace glimra::hid
