#pragma once
// Which transport carries a command's input: decided by the host, before
// any lookup. The CoreDevice service on a host whose CoreSimulator has the
// daemon behind it, else the legacy client, unless GLIMRA_HID names one.

#include <optional>
#include <string>
#include <string_view>

#include "hid/reason.h"
#include "hid/transport.h"
#include "platform/objc.h"

namespace glimra::hid {

inline constexpr const char* TRANSPORT_VARIABLE = "GLIMRA_HID";

// The first CoreSimulator with the CoreDevice HID daemon (dtuhidd): the one
// of Xcode 27 beta 1. Installing Xcode 27 upgrades the machine's
// CoreSimulator, so Xcode 26 runs on it too; and Device Hub, a client of the
// daemon, starts it on every booted device.
inline constexpr const char* COREDEVICE_CORESIMULATOR_VERSION = "1155.4";
// Below the device's data directory: the daemon's launchd job, which
// CoreSimulator writes at every boot on a host that has it (seen for iOS
// 18.6, 26.5 and 27.0 guests).
inline constexpr const char* DTUHIDD_LAUNCH_DAEMON = "Library/LaunchDaemons/com.apple.coredevice.dtuhidd.plist";

enum class TransportChoice { automatic, legacy, coreDevice };

// GLIMRA_HID compared byte for byte: unset, "" or "auto" is automatic,
// "legacy" and "coredevice" force one; anything else is nothing.
std::optional<TransportChoice> transportChoice(const std::optional<std::string>& value);

// Whether version is at least least, both made of decimal parts between
// dots compared as numbers ("1155.10" is later than "1155.4"; a missing
// part is 0). A version that is not such a text is no version: false.
bool versionAtLeast(std::string_view version, std::string_view least);

// Whether the host runs the CoreDevice HID daemon for this device: the
// loaded CoreSimulator is COREDEVICE_CORESIMULATOR_VERSION or later, or the
// device's data directory holds DTUHIDD_LAUNCH_DAEMON.
bool hostHasCoreDeviceHID(platform::objc::Id device);

// Opens the chosen transport for the device. Automatic: the legacy client
// at once, with no lookup, unless the host has the daemon; then the
// CoreDevice one, with no fallback: once the daemon may run, the guest
// takes the legacy keyboard and buttons away (their messages still
// succeed), and a legacy event sent to a service the guest disconnected
// can abort backboardd. Only a device that does not offer the service at
// all (no lookup:error:, or not vended) before any probe went out falls
// back to the legacy client. GLIMRA_HID=legacy forces the old channel.
Opened<Transport> openTransport(TransportChoice choice, platform::objc::Id device, const std::string& developerDir);

}  // namespace glimra::hid
