// Placeholders for the commands whose work is still being built; each goes
// away with the code that replaces it.
#include "accessibility/capture.h"

namespace glimra {

std::string accessibility::accessibilityTreeJSON(platform::objc::Id) {
  return "{\"screen\":[0,0],\"error\":\"no-accessibility-framework\"}";
}

}  // namespace glimra
