#pragma once
// The dynamic loader. Libraries are loaded by path and never unloaded.

#include <string>

namespace glimra::platform::loader {

// dlopen(path, RTLD_NOW); nullptr on any failure.
void* open(const std::string& path);
// dlsym; nullptr when the handle is null or the symbol is missing.
void* symbol(void* handle, const char* name);

}  // namespace glimra::platform::loader
