#include "cli/entry.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  int status = glimra::cli::run(argc, argv);
  glimra::platform::process::checkLeaks();
  return status;
}
