// Placeholders for the commands whose work is still being built; each goes
// away with the code that replaces it.
#include "hid/hid.h"

namespace glimra {

void hid::HID::typeText(std::string_view) {}
void hid::HID::keyChord(std::int32_t, const std::vector<std::int32_t>&) {}

}  // namespace glimra
