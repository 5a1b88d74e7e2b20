/*
 * Opens shared libraries and looks up symbols in them.
 */
#include "platform/loader.h"

#include <dlfcn.h>

namespace glimra::platform::loader {

void* open(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW); }

// On glibc a null handle means RTLD_DEFAULT, which would search the whole process.
void* symbol(void* handle, const char* name) { return handle ? dlsym(handle, name) : nullptr; }

}  // namespace glimra::platform::loader
