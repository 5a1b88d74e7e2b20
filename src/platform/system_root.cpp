// The one place that applies the build's system root to an absolute system
// path (process.h). Alone in its file so that a second build of the tool for
// another root compiles just this again.
#include "platform/process.h"

namespace glimra::platform::process {

std::string systemPath(const std::string& absolutePath) { return GLIMRA_SYSTEM_ROOT + absolutePath; }

}  // namespace glimra::platform::process
