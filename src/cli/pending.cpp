// Placeholders for the commands whose work is still being built; each goes
// away with the code that replaces it.
#include "cli/fail.h"
#include "hid/hid.h"
#include "keyboard/chord.h"

namespace glimra {

hid::HID::HID(platform::objc::Id, const std::string&) : sendQueue("dev.glimra.send") { cli::fail("no-simulatorkit"); }
hid::HID::~HID() = default;
void hid::HID::tap(double, double, double, double) {}
void hid::HID::swipe(double, double, double, double, double, double, double) {}
void hid::HID::typeText(std::string_view) {}
void hid::HID::keyChord(std::int32_t, const std::vector<std::int32_t>&) {}
std::optional<hid::SwipeTiming> hid::swipeTiming(double) { return hid::SwipeTiming{2, 0}; }

}  // namespace glimra
