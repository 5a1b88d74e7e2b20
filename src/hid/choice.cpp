/*
 * Turns the setting's text into a choice, then opens one transport for the device. A forced choice
 * skips the host check; the automatic one asks it first, and that answer picks which client is
 * tried. Failures travel back as a Reason beside a null transport.
 */
#include "hid/choice.h"

#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "hid/coredevice.h"
#include "hid/hid.h"
#include "platform/coresimulator.h"

namespace glimra::hid {
namespace {

Opened<Transport> openLegacy(platform::objc::Id device, const std::string& developerDir) {
  Opened<HID> hid = HID::open(device, developerDir);
  if (hid.reason) return {nullptr, hid.reason};
  return {std::make_unique<LegacyTransport>(std::move(hid.value)), Reason()};
}

// The parts of a version, or nothing when it is not digits between dots.
std::optional<std::vector<unsigned long long>> versionParts(std::string_view version) {
  std::vector<unsigned long long> parts;
  for (;;) {
    std::size_t dot = version.find('.');
    std::string_view part = version.substr(0, dot);
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character that is no digit, so end must reach the part's end:
    // "4b" fails, as do "1155." with its empty last part and a number too large for the type.
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<TransportChoice> transportChoice(const std::optional<std::string>& value) {
  if (!value || *value == "" || *value == "auto") return TransportChoice::automatic;
  if (*value == "legacy") return TransportChoice::legacy;
  if (*value == "coredevice") return TransportChoice::coreDevice;
  return std::nullopt;
}

bool versionAtLeast(std::string_view version, std::string_view least) {
  auto have = versionParts(version), want = versionParts(least);
  if (!have || !want) return false;
  std::size_t n = std::max(have->size(), want->size());
  // Vectors compare part by part and a shorter prefix counts as less: unpadded, "1155" would fall
  // below "1155.0".
  have->resize(n, 0);
  want->resize(n, 0);
  return *have >= *want;
}

bool hostHasCoreDeviceHID(platform::objc::Id device) {
  if (std::optional<std::string> version = platform::coresimulator::frameworkVersion()) {
    if (versionAtLeast(*version, COREDEVICE_CORESIMULATOR_VERSION)) return true;
  }
  std::optional<std::string> data = platform::coresimulator::dataPath(device);
  if (!data || data->empty()) return false;
  // With an error code, exists reports a path it cannot examine as false instead of throwing.
  std::error_code unreadable;
  return std::filesystem::exists(std::filesystem::path(*data) / DTUHIDD_LAUNCH_DAEMON, unreadable);
}

Opened<Transport> openTransport(TransportChoice choice, platform::objc::Id device, const std::string& developerDir) {
  if (choice == TransportChoice::legacy) return openLegacy(device, developerDir);
  if (choice == TransportChoice::automatic && !hostHasCoreDeviceHID(device)) return openLegacy(device, developerDir);
  SessionOpened session = CoreDevice::open(device);
  if (session.session) return {std::move(session.session), Reason()};
  // Both flags matter: a first attempt may probe in vain and a retry then find the service not
  // vended, which must not reach the legacy client.
  if (choice == TransportChoice::automatic && session.notOffered && !session.probeSent) {
    return openLegacy(device, developerDir);
  }
  return {nullptr, session.reason};
}

}  // namespace glimra::hid
