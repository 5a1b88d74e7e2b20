// typeText and keyChord over the recording transport: the key events and
// the pauses between them, in their exact order.
#include "input/input.h"
#include "unit/recording_transport.h"

namespace glimra::input {
namespace {

using Events = std::vector<std::string>;

// One unshifted key: down, hold, up, gap.
Events key(const char* usage) {
  // The literals can't be joined to a bare pointer with +, so the usage is copied into a string
  // first.
  std::string u = usage;
  return {"key " + u + " down", "pause 12000", "key " + u + " up", "pause 12000"};
}
// One key with Left Shift around it.
Events shifted(const char* usage) {
  std::string u = usage;
  // Shift goes down and up without a pause of its own, so a shifted key has the same two pauses as
  // a plain one: six entries against four.
  return {"key 0xE1 down", "key " + u + " down", "pause 12000", "key " + u + " up", "key 0xE1 up", "pause 12000"};
}
// The parts in order, then the finish.
Events join(std::initializer_list<Events> parts) {
  Events out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  // Added even when there are no parts: join({}) is just "finish", so a text without one typeable
  // character must still finish the transport.
  out.push_back("finish");
  return out;
}

TEST(TypeText, SendsEachScalarThatHasAKey) {
  struct Case {
    std::string name, text;
    Events events;
  };
  // The expected logs are built from the helpers. For "aB", key gives four entries, shifted gives
  // six and join adds the finish: eleven in all. A scalar without a key must leave no trace, not
  // even a pause.
  const std::vector<Case> cases = {
      {"the example: aB", "aB", join({key("0x04"), shifted("0x05")})},
      {"empty", "", join({})},
      {"shift around each shifted character", "AB", join({shifted("0x04"), shifted("0x05")})},
      {"digits and shifted symbols", "1!", join({key("0x1E"), shifted("0x1E")})},
      {"carriage return and line feed: Return twice", "\r\n", join({key("0x28"), key("0x28")})},
      {"tab and space", "\t ", join({key("0x2B"), key("0x2C")})},
      {"e and a combining acute: e only", "e\xCC\x81", join({key("0x08")})},
      {"precomposed e acute: nothing", "\xC3\xA9", join({})},
      {"ideograph and emoji: nothing", "\xE4\xB8\xAD\xF0\x9F\x98\x80", join({})},
      {"keyless scalars between keys", "a\xE4\xB8\xAD" "b", join({key("0x04"), key("0x05")})},
      {"replacement character from bad bytes: nothing", "\xEF\xBF\xBD", join({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTransport transport;
    // The result converts to true on failure, so false here means the whole text went through.
    EXPECT_FALSE(typeText(transport, c.text));
    EXPECT_EQ(transport.log, c.events);
  }
}

TEST(KeyChord, PressesModifiersInOrderAndReleasesInReverse) {
  struct Case {
    std::string name;
    std::int32_t usage;
    std::vector<std::int32_t> modifiers;
    Events events;
  };
  // The modifiers stay in the order given, neither sorted nor merged: {0xE3, 0xE1} goes down as
  // E3, E1 and comes up as E1, E3. The one pause is the hold of the main key, with nothing between
  // the modifiers.
  const std::vector<Case> cases = {
      {"the example: cmd shift z", 0x1D, {0xE3, 0xE1},
       {"key 0xE3 down", "key 0xE1 down", "key 0x1D down", "pause 30000", "key 0x1D up", "key 0xE1 up", "key 0xE3 up",
        "finish"}},
      {"no modifiers", 0x28, {}, {"key 0x28 down", "pause 30000", "key 0x28 up", "finish"}},
      {"a repeated modifier is pressed and released twice", 0x04, {0xE1, 0xE1},
       {"key 0xE1 down", "key 0xE1 down", "key 0x04 down", "pause 30000", "key 0x04 up", "key 0xE1 up", "key 0xE1 up",
        "finish"}},
      {"three modifiers", 0x29, {0xE0, 0xE2, 0xE3},
       {"key 0xE0 down", "key 0xE2 down", "key 0xE3 down", "key 0x29 down", "pause 30000", "key 0x29 up",
        "key 0xE3 up", "key 0xE2 up", "key 0xE0 up", "finish"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTransport transport;
    EXPECT_FALSE(keyChord(transport, c.usage, c.modifiers));
    EXPECT_EQ(transport.log, c.events);
  }
}

TEST(Keys, AFailingEventEndsTheCommandWithNothingReleased) {
  RecordingTransport typing;
  // Key events are counted from 1 and pauses are not counted: Shift down is 1, 0x04 down is 2,
  // 0x04 up is 3.
  typing.failEvent = 3;  // the key's release: Shift stays down
  EXPECT_EQ(typeText(typing, "Ab").text(), "hid-send-timeout");
  // The failed event is the last entry: no Shift release, nothing for "b" and no finish.
  EXPECT_EQ(typing.log, (Events{"key 0xE1 down", "key 0x04 down", "pause 12000", "failed: key 0x04 up"}));

  RecordingTransport chord;
  // The second event is the main key's press, after the one modifier. The log therefore ends
  // before the hold, with 0xE3 still down.
  chord.failEvent = 2;
  chord.failReason = "hid-send-error: ";
  EXPECT_EQ(keyChord(chord, 0x1D, {0xE3}).text(), "hid-send-error: ");
  EXPECT_EQ(chord.log, (Events{"key 0xE3 down", "failed: key 0x1D down"}));
}

}  // namespace
}  // namespace glimra::input
