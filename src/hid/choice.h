#pragma once
// Which transport carries a command's input: the CoreDevice service when the
// device has one, else the legacy client, unless GLIMRA_HID names one.

#include <optional>
#include <string>

#include "hid/reason.h"
#include "hid/transport.h"
#include "platform/objc.h"

namespace glimra::hid {

inline constexpr const char* TRANSPORT_VARIABLE = "GLIMRA_HID";

enum class TransportChoice { automatic, legacy, coreDevice };

// GLIMRA_HID compared byte for byte: unset, "" or "auto" is automatic,
// "legacy" and "coredevice" force one; anything else is nothing.
std::optional<TransportChoice> transportChoice(const std::optional<std::string>& value);

// Opens the chosen transport for the device. Automatic: the CoreDevice one
// when a session opens; when it cannot, the legacy one, but only if no probe
// went out (a probe starts the daemon, which takes the legacy services away:
// then its reason stands).
Opened<Transport> openTransport(TransportChoice choice, platform::objc::Id device, const std::string& developerDir);

}  // namespace glimra::hid
