#pragma once
// Finding the developer directory and the first booted device.

#include <string>
#include <string_view>

#include "platform/objc.h"

namespace glimra::cli {

inline constexpr const char* DEVELOPER_DIR_VARIABLE = "GLIMRA_DEVELOPER_DIR";
// Names the device to act on by its UDID; unset or empty, the first booted
// device is used.
inline constexpr const char* DEVICE_VARIABLE = "GLIMRA_DEVICE";

// What discovery found. The service context and the device set stay
// referenced with the device until the command has finished.
struct Discovery {
  std::string developerDir;
  platform::objc::Ref serviceContext;
  platform::objc::Ref deviceSet;
  platform::objc::Ref device;
};

// GLIMRA_DEVELOPER_DIR as set (even empty), else xcode-select's answer;
// otherwise fail("no-developer-dir").
std::string findDeveloperDir();

// The first device of the default device set whose state is "Booted";
// otherwise fail("no-booted-device").
Discovery findBootedDevice(const std::string& developerDir);

// The device of the default device set whose UDID equals udid in any letter
// case; fail("no-such-device") when there is none, fail("device-not-booted")
// when its state is not "Booted". Reaching the device list fails as for
// findBootedDevice.
Discovery findDevice(const std::string& developerDir, std::string_view udid);

// UDIDs are ASCII hexadecimal with hyphens, so an ASCII case fold is the
// whole comparison: every other byte must be equal as it is.
bool sameUDID(std::string_view a, std::string_view b);

// The whole of discovery: load CoreSimulator, find the directory, then the
// device that GLIMRA_DEVICE names, or the first booted one.
Discovery discover();

}  // namespace glimra::cli
