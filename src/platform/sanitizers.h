#pragma once
// The build's sanitizer constants under the platform's name, for code that
// sees only src/.
#include <glimra/sanitizers.h>

namespace glimra::platform {
namespace sanitizers = glimra::sanitizers;
}  // namespace glimra::platform
