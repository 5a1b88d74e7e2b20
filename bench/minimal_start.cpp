// The floor for the tool's start-up: a program that links the same
// libraries as glimra and loads the same CoreSimulator, and does nothing else.
#include <dlfcn.h>

#include "platform/coresimulator.h"
#include "platform/objc.h"

int main() {
  glimra::platform::objc::AutoreleasePool pool;
  return dlopen(glimra::platform::coresimulator::libraryPath().c_str(), RTLD_NOW) ? 0 : 1;
}
