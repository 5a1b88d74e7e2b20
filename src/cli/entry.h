#pragma once

namespace glimra::cli {

// The process entry: discovery, the arguments, one command. Returns 0 when
// the command completed; every other end exits the process at once.
int run(int argc, const char* const* argv);

}  // namespace glimra::cli
