#pragma once
// The steps of finding the developer directory below findDeveloperDir,
// reached by the unit tests, which run them against stand-in programs; the
// tool itself goes through discovery.h alone.

#include <optional>
#include <string>
#include <string_view>

#include "cli/discovery.h"

namespace glimra::cli {

// Removes Unicode white space (category Z), U+0009 to U+000D and U+0085 from
// both ends of well-formed UTF-8 text.
std::string trimSpace(std::string_view utf8);

// The developer directory that xcode-select prints, or nothing.
// program is the path of xcode-select ("/usr/bin/xcode-select" below the
// system root unless a test names another).
std::optional<std::string> runXcodeSelect(const std::string& program);
std::optional<std::string> runXcodeSelect();

}  // namespace glimra::cli
