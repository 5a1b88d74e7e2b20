// What the held record says at every pause of tap, swipe, typing and
// chords: what a stop request there would release. Between characters
// and after a command, nothing.
#include "hid/held.h"
#include "unit/hid_fixture.h"

namespace glimra::hid {
namespace {

std::vector<std::string> heldAtPauses;

std::string describeHeld() {
  const HeldInput& held = heldInput();
  std::string out;
  if (held.touch()) {
    char text[64];
    std::snprintf(text, sizeof text, "touch %g %g", held.touch()->x, held.touch()->y);
    out = text;
  }
  for (std::int32_t key : held.keys()) {
    char text[16];
    std::snprintf(text, sizeof text, "%s0x%02X", out.empty() ? "" : " ", key);
    out += text;
  }
  return out.empty() ? "nothing" : out;
}

void noteHeld(std::uint32_t) { heldAtPauses.push_back(describeHeld()); }

TEST_F(HIDTest, HeldInputAtEachPauseIsWhatIsDown) {
  struct Case {
    std::string name;
    void (*run)(HID&);
    std::vector<std::string> held;
  };
  const std::vector<Case> cases = {
      {"tap: the touch at its point during the hold", [](HID& hid) { hid.tap(100, 200, 400, 800); }, {"touch 0.25 0.25"}},
      {"swipe: the touch at the last move sent",
       [](HID& hid) { hid.swipe(100, 200, 300, 600, 400, 800, 48); },
       {"touch 0.416667 0.416667", "touch 0.583333 0.583333", "touch 0.75 0.75"}},
      {"typing: the key, Shift first; nothing in the gaps",
       [](HID& hid) { hid.typeText("aB"); },
       {"0x04", "nothing", "0xE1 0x05", "nothing"}},
      {"chord: the modifiers in order, then the key",
       [](HID& hid) { hid.keyChord(0x1D, {0xE3, 0xE1}); },
       {"0xE3 0xE1 0x1D"}},
      {"chord with a modifier twice", [](HID& hid) { hid.keyChord(0x04, {0xE1, 0xE1}); }, {"0xE1 0xE1 0x04"}},
  };
  platform::clock::observeSleeps(noteHeld);
  auto hid = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    heldAtPauses.clear();
    c.run(*hid);
    EXPECT_EQ(heldAtPauses, c.held);
    EXPECT_EQ(describeHeld(), "nothing");
  }
}

TEST(HeldInput, KeyUpTakesBackTheLatestPressOfThatUsage) {
  HeldInput held;
  for (std::int32_t key : {0xE3, 0xE1, 0x04, 0xE1}) held.keyDown(key);
  held.keyUp(0xE1);
  EXPECT_EQ(held.keys(), (std::vector<std::int32_t>{0xE3, 0xE1, 0x04}));
  held.keyUp(0x99);  // never pressed: nothing changes
  held.keyUp(0xE3);
  EXPECT_EQ(held.keys(), (std::vector<std::int32_t>{0xE1, 0x04}));
}

}  // namespace
}  // namespace glimra::hid
