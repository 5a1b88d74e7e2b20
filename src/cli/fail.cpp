#include "cli/fail.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process.h"

namespace glimra::cli {

void writeError(std::string_view bytes) {
  // One write of the whole line, so that a diagnostic is never interleaved.
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

void exitWith(int status) { platform::process::exitNow(status); }

void fail(std::string_view reason) {
  std::string line = "glimra: ";
  line.append(reason);
  line += '\n';
  writeError(line);
  exitWith(EXIT_UNAVAILABLE);
}

}  // namespace glimra::cli
