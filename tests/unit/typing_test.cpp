// typeText and keyChord on the virtual SimulatorKit: the keyboard messages
// and the pauses between them, in their exact order.
#include "unit/hid_fixture.h"

namespace glimra::hid {
namespace {

using Events = std::vector<std::string>;

// One unshifted key: down, hold, up, gap.
Events key(const char* usage) {
  std::string u = usage;
  return {"key " + u + " down", "pause 12000", "key " + u + " up", "pause 12000"};
}
// One key with Left Shift around it.
Events shifted(const char* usage) {
  std::string u = usage;
  return {"key 0xE1 down", "key " + u + " down", "pause 12000", "key " + u + " up", "key 0xE1 up", "pause 12000"};
}
Events join(std::initializer_list<Events> parts) {
  Events out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(HIDTest, TypeTextSendsEachScalarThatHasAKey) {
  struct Case {
    std::string name, text;
    Events events;
  };
  const std::vector<Case> cases = {
      {"the example: aB", "aB", join({key("0x04"), shifted("0x05")})},
      {"empty", "", {}},
      {"shift around each shifted character", "AB", join({shifted("0x04"), shifted("0x05")})},
      {"digits and shifted symbols", "1!", join({key("0x1E"), shifted("0x1E")})},
      {"carriage return and line feed: Return twice", "\r\n", join({key("0x28"), key("0x28")})},
      {"tab and space", "\t ", join({key("0x2B"), key("0x2C")})},
      {"e and a combining acute: e only", "e\xCC\x81", key("0x08")},
      {"precomposed e acute: nothing", "\xC3\xA9", {}},
      {"ideograph and emoji: nothing", "\xE4\xB8\xAD\xF0\x9F\x98\x80", {}},
      {"keyless scalars between keys", "a\xE4\xB8\xAD" "b", join({key("0x04"), key("0x05")})},
      {"replacement character from bad bytes: nothing", "\xEF\xBF\xBD", {}},
  };
  auto hid = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    hid->typeText(c.text);
    EXPECT_EQ(events(), c.events);
  }
}

TEST_F(HIDTest, KeyChordPressesModifiersInOrderAndReleasesInReverse) {
  struct Case {
    std::string name;
    std::int32_t usage;
    std::vector<std::int32_t> modifiers;
    Events events;
  };
  const std::vector<Case> cases = {
      {"the example: cmd shift z", 0x1D, {0xE3, 0xE1},
       {"key 0xE3 down", "key 0xE1 down", "key 0x1D down", "pause 30000", "key 0x1D up", "key 0xE1 up", "key 0xE3 up"}},
      {"no modifiers", 0x28, {}, {"key 0x28 down", "pause 30000", "key 0x28 up"}},
      {"a repeated modifier is pressed and released twice", 0x04, {0xE1, 0xE1},
       {"key 0xE1 down", "key 0xE1 down", "key 0x04 down", "pause 30000", "key 0x04 up", "key 0xE1 up", "key 0xE1 up"}},
      {"three modifiers", 0x29, {0xE0, 0xE2, 0xE3},
       {"key 0xE0 down", "key 0xE2 down", "key 0xE3 down", "key 0x29 down", "pause 30000", "key 0x29 up",
        "key 0xE3 up", "key 0xE2 up", "key 0xE0 up"}},
  };
  auto hid = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    hid->keyChord(c.usage, c.modifiers);
    EXPECT_EQ(events(), c.events);
  }
}

TEST_F(HIDTest, KeyMessagesGoOutAsTheBuilderMadeThem) {
  auto hid = open();
  std::uint64_t before = platform::clock::machAbsoluteTime();
  hid->keyChord(0x1D, {0xE3});
  std::uint64_t after = platform::clock::machAbsoluteTime();
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sent = {{0xE3, 1}, {0x1D, 1}, {0x1D, 2}, {0xE3, 2}};
  std::vector<Logged> messages = logged();
  ASSERT_EQ(messages.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const Logged& m = messages[i];
    ASSERT_EQ(m.bytes.size(), 176u);
    std::vector<std::uint8_t> expected(176, 0);
    const auto put32 = [&](std::size_t offset, std::uint32_t v) { std::memcpy(expected.data() + offset, &v, 4); };
    put32(24, 144);
    expected[28] = 1;
    put32(32, 1);
    std::uint64_t timestamp = m.at<std::uint64_t>(36);
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    std::memcpy(expected.data() + 36, &timestamp, 8);
    put32(48, sent[i].first);
    put32(52, sent[i].second);
    EXPECT_EQ(m.bytes, expected);
  }
}

}  // namespace
}  // namespace glimra::hid
