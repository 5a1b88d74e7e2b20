#pragma once
// Finding the developer directory and the first booted device.

#include <optional>
#include <string>
#include <string_view>

#include "platform/objc.h"

namespace glimra::cli {

inline constexpr const char* DEVELOPER_DIR_VARIABLE = "GLIMRA_DEVELOPER_DIR";

// What discovery found. The service context and the device set stay
// referenced with the device until the command has finished.
struct Discovery {
  std::string developerDir;
  platform::objc::Ref serviceContext;
  platform::objc::Ref deviceSet;
  platform::objc::Ref device;
};

// Removes Unicode white space (category Z), U+0009 to U+000D and U+0085 from
// both ends of well-formed UTF-8 text.
std::string trimSpace(std::string_view utf8);

// The developer directory that xcode-select prints, or nothing.
// program is the path of xcode-select ("/usr/bin/xcode-select" below the
// system root unless a test names another).
std::optional<std::string> runXcodeSelect(const std::string& program);
std::optional<std::string> runXcodeSelect();

// GLIMRA_DEVELOPER_DIR as set (even empty), else xcode-select's answer;
// otherwise fail("no-developer-dir").
std::string findDeveloperDir();

// The first device of the default device set whose state is "Booted";
// otherwise fail("no-booted-device").
Discovery findBootedDevice(const std::string& developerDir);

// The whole of discovery: load CoreSimulator, find the directory, the device.
Discovery discover();

}  // namespace glimra::cli
