/*
 * Turns the transport setting into a choice and opens that transport; the automatic choice tries
 * CoreDevice first and the legacy HID second.
 */
#include "hid/choice.h"

#include "hid/coredevice.h"
#include "hid/hid.h"

namespace glimra::hid {
namespace {

Opened<Transport> openLegacy(platform::objc::Id device, const std::string& developerDir) {
  Opened<HID> hid = HID::open(device, developerDir);
  if (hid.reason) return {nullptr, hid.reason};
  return {std::make_unique<LegacyTransport>(std::move(hid.value)), Reason()};
}

}  // namespace

// Matching is exact: "Legacy" gives nullopt, which run() reports as unknown-hid-transport, while
// an empty value counts as unset.
std::optional<TransportChoice> transportChoice(const std::optional<std::string>& value) {
  if (!value || *value == "" || *value == "auto") return TransportChoice::automatic;
  if (*value == "legacy") return TransportChoice::legacy;
  if (*value == "coredevice") return TransportChoice::coreDevice;
  return std::nullopt;
}

Opened<Transport> openTransport(TransportChoice choice, platform::objc::Id device, const std::string& developerDir) {
  if (choice == TransportChoice::legacy) return openLegacy(device, developerDir);
  SessionOpened session = CoreDevice::open(device);
  if (session.session) return {std::move(session.session), Reason()};
  // Falls back only while no probe was sent; after one, or when coredevice was named, the
  // session's own reason is the answer.
  if (choice == TransportChoice::automatic && !session.probeSent) return openLegacy(device, developerDir);
  return {nullptr, session.reason};
}

}  // namespace glimra::hid
