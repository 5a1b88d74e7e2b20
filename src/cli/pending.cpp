// Placeholders for the commands whose work is still being built; each goes
// away with the code that replaces it.
#include "accessibility/capture.h"
#include "hid/hid.h"

namespace glimra {

void hid::HID::typeText(std::string_view) {}
void hid::HID::keyChord(std::int32_t, const std::vector<std::int32_t>&) {}
std::string accessibility::accessibilityTreeJSON(platform::objc::Id) {
  return "{\"screen\":[0,0],\"error\":\"no-accessibility-framework\"}";
}

}  // namespace glimra
