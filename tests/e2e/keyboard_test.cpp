// text and key end to end: the keyboard messages the virtual device logged,
// decoded, with the pauses between them as lower bounds.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.h"
#include "e2e/hid_log.h"

namespace glimra::e2e {
namespace {

using Keys = std::vector<std::string>;

// The logged messages as "04 down", "E1 up", ...
Keys keys(const std::vector<Message>& logged) {
  Keys out;
  // A message that is no key gets a text of its own instead of being left out, so a stray touch
  // makes the comparison fail.
  for (const auto& m : logged) out.push_back(m.isKey() ? m.keyText() : "not a key message");
  return out;
}

TEST(Text, TypesShiftedCharactersReturnsAndSkipsWhatHasNoKey) {
  DeveloperDir dir(bootedDevices());
  // H i ! CR LF e U+0301 U+00E9 U+4E2D: the combining mark, the precomposed
  // letter and the ideograph have no key.
  Result r = runGlimra({"text", "Hi!\r\ne\xCC\x81\xC3\xA9\xE4\xB8\xAD"}, dir.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  auto logged = messages(dir);
  // Shift is pressed and released anew around each shifted character, here H and the exclamation
  // mark. CR and LF are not merged: each types its own Return, hence two pairs of 28.
  EXPECT_EQ(keys(logged), (Keys{"E1 down", "0B down", "0B up", "E1 up",   //
                                "0C down", "0C up",                       //
                                "E1 down", "1E down", "1E up", "E1 up",   //
                                "28 down", "28 up", "28 down", "28 up",   //
                                "08 down", "08 up"}));
  // Each key is held 12 ms, and 12 ms pass after each character.
  for (std::size_t i = 1; i < logged.size(); ++i) {
    auto [usage, direction] = logged[i].key();
    auto [previousUsage, previousDirection] = logged[i - 1].key();
    // A hold is a key's down followed directly by its own up, such as "0B down", "0B up". Shift is
    // left out, and steps like "E1 down", "0B down" or "0B up", "E1 up" have no lower bound.
    bool keyUpAfterItsDown = direction == 2 && previousDirection == 1 && usage == previousUsage && usage != 0xE1;
    // Within one character no key goes down after another went up, so an up followed by a down
    // marks the start of the next character, as in "E1 up", "0C down".
    bool nextCharacter = direction == 1 && previousDirection == 2;
    if (keyUpAfterItsDown || nextCharacter) EXPECT_GE(msBetween(logged[i - 1], logged[i]), 12.0) << i;
  }
}

TEST(Text, OnlyTheFirstArgumentAndNothingForEmptyOrBadText) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Keys keys;
  };
  // In the bad bytes row the literal is split after \xFF because a hex escape takes in as many hex
  // digits as follow, and b is one of them. The bad bytes are skipped while the letters around
  // them are still typed, and text that types nothing still ends with status 0.
  const std::vector<Case> cases = {
      {"arguments after the first are ignored", {"text", "ab", "cd"}, {"04 down", "04 up", "05 down", "05 up"}},
      {"a number is typed as text", {"text", "1"}, {"1E down", "1E up"}},
      {"empty text", {"text", ""}, {}},
      {"bad bytes read as U+FFFD type nothing", {"text", "a\xFF" "b\xC0"}, {"04 down", "04 up", "05 down", "05 up"}},
      {"nothing has a key", {"text", "\xF0\x9F\x98\x80\xE4\xB8\xAD"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(bootedDevices());
    Result r = runGlimra(c.args, dir.env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(keys(messages(dir)), c.keys);
  }
}

TEST(Key, ChordsPressInOrderAndReleaseInReverse) {
  struct Case {
    std::vector<std::string> args;
    Keys keys;
  };
  // Key names ignore case for modifiers, and a repeated modifier is pressed and released twice,
  // not merged. A capital letter adds Shift after the modifiers named before it: ctrl A gives E0,
  // E1, 04. A name can also stand for a whole chord, as copy does for E3 with 06.
  const std::vector<Case> cases = {
      {{"key", "cmd", "shift", "z"}, {"E3 down", "E1 down", "1D down", "1D up", "E1 up", "E3 up"}},
      {{"key", "shift", "SHIFT", "a"}, {"E1 down", "E1 down", "04 down", "04 up", "E1 up", "E1 up"}},
      {{"key", "return"}, {"28 down", "28 up"}},
      {{"key", "copy"}, {"E3 down", "06 down", "06 up", "E3 up"}},
      {{"key", "ctrl", "A"}, {"E0 down", "E1 down", "04 down", "04 up", "E1 up", "E0 up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    DeveloperDir dir(bootedDevices());
    Result r = runGlimra(c.args, dir.env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto logged = messages(dir);
    EXPECT_EQ(keys(logged), c.keys);
    // The chord key is held 30 ms.
    for (std::size_t i = 1; i < logged.size(); ++i) {
      // Modifiers go down one after another and come up one after another, so the one place where
      // a down is followed by an up is the chord's last key.
      if (logged[i - 1].key().second == 1 && logged[i].key().second == 2) {
        EXPECT_GE(msBetween(logged[i - 1], logged[i]), 30.0);
      }
    }
  }
}

TEST(Key, UnknownKeyNeverTouchesTheSimulator) {
  // Without a SimulatorKit, too: the chord is resolved first.
  for (bool withKit : {true, false}) {
    DeveloperDir dir(bootedDevices(), withKit);
    Result r = runGlimra({"key", "cmd", "nosuchkey"}, dir.env());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "glimra: unknown-key cmd nosuchkey\n");
    EXPECT_FALSE(std::filesystem::exists(dir.deviceDir("D1") + "/hid.log"));
  }
}

TEST(Text, FailedDeliveryLeavesPressedKeysPressed) {
  // The second message (A down) fails: Left Shift stays down, nothing after.
  DeveloperDir dir(bootedDevices("D1", R"("hid": {"completionError": "keyboard gone", "failFrom": 2})"));
  Result r = runGlimra({"text", "AB"}, dir.env());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "glimra: hid-send-error: keyboard gone\n");
  EXPECT_EQ(keys(messages(dir)), (Keys{"E1 down", "04 down"}));
}

#ifdef GLIMRA_HIDLOG
TEST(HidLog, DecoderPrintsKeys) {
  DeveloperDir dir(bootedDevices());
  ASSERT_EQ(runGlimra({"key", "cmd", "a"}, dir.env()).status, 0);
  Result decoded = runProgram(GLIMRA_HIDLOG, {dir.deviceDir("D1") + "/hid.log"});
  auto out = lines(decoded.out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "    +0.000 ms  key   down  0xE3 cmd");
  EXPECT_EQ(out[1].substr(13), "  key   down  0x04 a");
  EXPECT_EQ(out[2].substr(13), "  key   up    0x04 a");
  EXPECT_EQ(out[3].substr(13), "  key   up    0xE3 cmd");
}

// Each key by the word that presses it: a name, a modifier's name, or the
// character its key types unshifted (Shift's own line says when it is held).
TEST(HidLog, DecoderNamesEachKey) {
  DeveloperDir dir(bootedDevices());
  ASSERT_EQ(runGlimra({"text", "A?\\n"}, dir.env()).status, 0);
  ASSERT_EQ(runGlimra({"key", "ctrl", "alt", "left"}, dir.env()).status, 0);
  Result decoded = runProgram(GLIMRA_HIDLOG, {dir.deviceDir("D1") + "/hid.log"});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  std::vector<std::string> keys;
  for (const std::string& line : lines(decoded.out)) keys.push_back(line.substr(15));
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "key   down  0xE1 shift", "key   down  0x04 a", "key   up    0x04 a", "key   up    0xE1 shift",
                      "key   down  0xE1 shift", "key   down  0x38 /", "key   up    0x38 /", "key   up    0xE1 shift",
                      "key   down  0x31 \\",   "key   up    0x31 \\",
                      "key   down  0x11 n",     "key   up    0x11 n",
                      "key   down  0xE0 ctrl",  "key   down  0xE2 alt",  "key   down  0x50 left", "key   up    0x50 left",
                      "key   up    0xE2 alt",   "key   up    0xE0 ctrl"}));
}
#endif

}  // namespace
}  // namespace glimra::e2e
