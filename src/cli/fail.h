#pragma once
// The tool's exit statuses and its diagnostic lines.

#include <string_view>

namespace glimra::cli {

inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_UNAVAILABLE = 3;

// Writes "glimra: ", the reason and a line feed to standard error, unbuffered,
// and exits with EXIT_UNAVAILABLE.
[[noreturn]] void fail(std::string_view reason);

// Writes these bytes to standard error at once, unbuffered.
void writeError(std::string_view bytes);

// Ends the process at once with this status (buffered output is flushed).
[[noreturn]] void exitWith(int status);

}  // namespace glimra::cli
