#include "cli/entry.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Before anything is opened: a file or pipe must never become standard
  // input, output or error.
  glimra::platform::process::openClosedStandardStreams();
  // Before anything can write: a closed output pipe must fail the write, not
  // end the tool by a signal.
  glimra::platform::process::ignoreBrokenPipe();
  int status = glimra::cli::run(argc, argv);
  glimra::platform::process::checkLeaks();
  return status;
}
