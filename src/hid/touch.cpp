#include <cstdlib>

#include "cli/fail.h"
#include "hid/held.h"
#include "hid/hid.h"
#include "platform/clock.h"

namespace glimra::hid {
namespace {

constexpr std::int32_t MOUSE_EVENT_KIND = 50;
constexpr std::int32_t DIRECTION_DOWN = 1;
constexpr std::int32_t DIRECTION_UP = 2;
constexpr std::uint32_t EVENT_RECORD_SIZE = 144;
constexpr std::size_t RECORD_1 = 32;
constexpr std::size_t RECORD_2 = 176;
// The part of the builder's message that becomes the record's payload.
constexpr std::size_t PAYLOAD_OFFSET = 48;
constexpr std::size_t PAYLOAD_SIZE = 112;

}  // namespace

std::optional<SwipeTiming> swipeTiming(double ms) {
  // Both conversions are checked first: truncating a value that does not fit
  // the target type is undefined behaviour.
  double n = ms * 0.0625;
  if (!(n >= -0x1p63 && n < 0x1p63)) return std::nullopt;
  auto truncated = static_cast<std::int64_t>(n);
  std::int64_t steps = truncated >= 3 ? truncated : 2;
  double interval = ms * 1000 / static_cast<double>(steps);
  if (!(interval > -1.0 && interval < 0x1p32)) return std::nullopt;
  return SwipeTiming{steps, static_cast<std::uint32_t>(interval)};
}

MessageBuffer HID::touchMessage(double ratioX, double ratioY, bool down) {
  const platform::simulatorkit::Point point{ratioX, ratioY};
  MessageBuffer built = ownMessage(buildMouse(&point, nullptr, MOUSE_EVENT_KIND, down ? DIRECTION_DOWN : DIRECTION_UP, false));
  store(ratioX, 60, built.get());
  store(ratioY, 68, built.get());

  MessageBuffer message = ownMessage(std::calloc(TOUCH_MESSAGE_SIZE, 1));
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

void HID::sendTouch(double ratioX, double ratioY, bool down) {
  stopIfRequested();
  deliver(touchMessage(ratioX, ratioY, down));
  if (down) heldInput().touchDownAt(ratioX, ratioY);
  else heldInput().touchUp();
}

void HID::tap(double x, double y, double w, double h) {
  double ratioX = x / w;
  double ratioY = y / h;
  sendTouch(ratioX, ratioY, true);
  platform::clock::sleepMicroseconds(TAP_HOLD_MICROSECONDS);
  sendTouch(ratioX, ratioY, false);
}

void HID::swipe(double x1, double y1, double x2, double y2, double w, double h, double ms) {
  // The entry refuses these durations before the client is opened; here
  // the check keeps a press from going out without its release.
  std::optional<SwipeTiming> timing = swipeTiming(ms);
  if (!timing) cli::fail("invalid-duration");
  const std::int64_t steps = timing->steps;
  const double stepCount = static_cast<double>(steps);

  sendTouch(x1 / w, y1 / h, true);
  for (std::int64_t i = 1; i <= steps; ++i) {
    double t = static_cast<double>(i) / stepCount;
    // In this order, rounding after each operation (the build has no fused
    // multiply-add): difference, product, sum, quotient.
    double ratioX = (t * (x2 - x1) + x1) / w;
    double ratioY = (t * (y2 - y1) + y1) / h;
    sendTouch(ratioX, ratioY, true);
    platform::clock::sleepMicroseconds(timing->intervalMicroseconds);
  }
  sendTouch(x2 / w, y2 / h, false);
}

}  // namespace glimra::hid
