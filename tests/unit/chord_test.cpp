/*
 * Checks how the words of a key command become a chord, a USB usage number with a list of modifier
 * usages, and how a usage turns back into a name. Rows of words and expected chords go through
 * expectResolves, which runs resolveChord on each. Later tests walk the MODIFIERS and KEYS lists
 * through modifierUsage and namedChord, then hold keyName against those lookups. The shared lists
 * are constant, so the tests need no particular order.
 */
#include "keyboard/chord.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard/keymap.h"
#include "text/utf8.h"

namespace glimra::keyboard {
// GoogleTest finds this through argument-dependent lookup on Chord, which does not see into an
// unnamed namespace, so it has to stand directly in glimra::keyboard. Cmd with a prints as {0x04,
// [0xE3]}.
static void PrintTo(const Chord& c, std::ostream* os) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", c.usage);
  *os << "{" << buf << ", [";
  for (size_t i = 0; i < c.modifiers.size(); ++i) {
    std::snprintf(buf, sizeof buf, "0x%02X", c.modifiers[i]);
    *os << (i ? ", " : "") << buf;
  }
  *os << "]}";
}
}  // namespace glimra::keyboard

namespace glimra::keyboard {
namespace {

constexpr int32_t CTRL = LEFT_CONTROL, SHIFT = LEFT_SHIFT, ALT = LEFT_ALT, GUI = LEFT_GUI;

// Each argument is one whole word, so {"cmd", "a"} and {"cmd+a"} are different inputs. An empty
// expected means the words must be refused.
struct Case {
  std::vector<std::string> arguments;
  std::optional<Chord> expected;
};

// Quotes each word so that empty ones and stray spaces show in a failure: {"cmd", ""} gives
// ["cmd", ""], and no words give [].
std::string show(const std::vector<std::string>& arguments) {
  std::string out = "[";
  for (size_t i = 0; i < arguments.size(); ++i) out += (i ? ", \"" : "\"") + arguments[i] + "\"";
  return out + "]";
}

void expectResolves(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.arguments));
    EXPECT_EQ(resolveChord(c.arguments), c.expected);
  }
}

// The last word is the key and the words before it must be modifiers. A capital or shifted
// character brings its own Shift, added after the typed ones, so shift with A lists SHIFT twice. A
// plus sign does not split words: "Cmd+A" is a name of its own, while "ctrl+c" is refused.
TEST(ResolveChord, DocumentedExamples) {
  expectResolves({
      {{"return"}, Chord{0x28, {}}},
      {{"Cmd+A"}, Chord{0x04, {GUI}}},
      {{"a"}, Chord{0x04, {}}},
      {{"A"}, Chord{0x04, {SHIFT}}},
      {{"cmd", "shift", "z"}, Chord{0x1D, {GUI, SHIFT}}},
      {{"cmd", "Z"}, Chord{0x1D, {GUI, SHIFT}}},
      {{"ctrl", "c"}, Chord{0x06, {CTRL}}},
      {{"alt", "LEFT"}, Chord{0x50, {ALT}}},
      {{"?"}, Chord{0x38, {SHIFT}}},
      {{" "}, Chord{0x2C, {}}},
      {{"1"}, Chord{0x1E, {}}},
      {{"shift", "A"}, Chord{0x04, {SHIFT, SHIFT}}},
      {{"cmd", "cmd+a"}, Chord{0x04, {GUI, GUI}}},
      {{"shift"}, std::nullopt},
      {{}, std::nullopt},
      {{"a", "b"}, std::nullopt},
      {{"cmd", "a", "shift"}, std::nullopt},
      {{"ctrl+c"}, std::nullopt},
      {{"cmd a"}, std::nullopt},
      {{"10"}, std::nullopt},
      {{"\u00E9"}, std::nullopt},
  });
}

// A modifier in last place is refused even when a key stands before it, and so is a key that is
// followed by another key.
TEST(ResolveChord, ModifiersAreNeverTheKey) {
  expectResolves({
      {{"cmd", "alt"}, std::nullopt},
      {{"shift", "shift"}, std::nullopt},
      {{"a", "shift"}, std::nullopt},
      {{"return", "cmd"}, std::nullopt},
      {{"cmd", "return", "a"}, std::nullopt},
      {{"cmd"}, std::nullopt},
  });
}

// Nothing is sorted or merged: five typed modifiers come out as five, in order, followed by what
// the key itself needs. For cmd with +, that is GUI and then the SHIFT of the 0x2E key.
TEST(ResolveChord, ModifiersKeepTheirOrderAndRepeats) {
  expectResolves({
      {{"cmd", "ctrl", "alt", "shift", "cmd", "k"}, Chord{0x0E, {GUI, CTRL, ALT, SHIFT, GUI}}},
      {{"shift", "shift", "?"}, Chord{0x38, {SHIFT, SHIFT, SHIFT}}},
      {{"alt", "ctrl", "delete"}, Chord{0x2A, {ALT, CTRL}}},
      {{"shift", "cmd+v"}, Chord{0x19, {SHIFT, GUI}}},
      {{"cmd", "+"}, Chord{0x2E, {GUI, SHIFT}}},
      {{"COMMAND", "Meta", "sUPER", "WIN", "Control", "OPTION", "x"},
       Chord{0x1B, {GUI, GUI, GUI, GUI, CTRL, ALT}}},
  });
}

// Case is ignored for names but counts for single letters: "ENTER" has no modifier, "K" has SHIFT.
// U+037E and U+1FEF are canonically equivalent to the semicolon and the backtick and land on those
// keys, while e with a combining accent is two scalars and is refused.
TEST(ResolveChord, KeyNamesAndCharacters) {
  expectResolves({
      {{"delete"}, Chord{0x2A, {}}},
      {{"Backspace"}, Chord{0x2A, {}}},
      {{"ENTER"}, Chord{0x28, {}}},
      {{"Escape"}, Chord{0x29, {}}},
      {{"esc"}, Chord{0x29, {}}},
      {{"copy"}, Chord{0x06, {GUI}}},
      {{"+"}, Chord{0x2E, {SHIFT}}},
      {{"="}, Chord{0x2E, {}}},
      {{"0"}, Chord{0x27, {}}},
      {{")"}, Chord{0x27, {SHIFT}}},
      {{"\t"}, Chord{0x2B, {}}},
      {{"\n"}, Chord{0x28, {}}},
      {{"\r"}, Chord{0x28, {}}},
      {{"\r\n"}, std::nullopt},
      {{"K"}, Chord{0x0E, {SHIFT}}},
      {{"\u037E"}, Chord{0x33, {}}},
      {{"\u1FEF"}, Chord{0x35, {}}},
      {{"\U0001F600"}, std::nullopt},
      {{"\uFFFD"}, std::nullopt},
      {{"e\u0301"}, std::nullopt},
      {{"\x1B"}, std::nullopt},
  });
}

TEST(ResolveChord, EmptyAndUnknownArguments) {
  expectResolves({
      {{""}, std::nullopt},
      {{"cmd", ""}, std::nullopt},
      {{"", "a"}, std::nullopt},
      {{"ret"}, std::nullopt},
      {{"returns"}, std::nullopt},
      {{"return "}, std::nullopt},
      {{" return"}, std::nullopt},
      {{"cmd+"}, std::nullopt},
      {{"cmd+x"}, std::nullopt},
      {{"shift+a"}, std::nullopt},
      {{"cmd+a+"}, std::nullopt},
  });
}

TEST(ResolveChord, ImplementerShortcutNames) {
  expectResolves({
      {{"selectall"}, Chord{0x04, {GUI}}},
      {{"SelectAll"}, Chord{0x04, {GUI}}},
      {{"paste"}, Chord{0x19, {GUI}}},
      {{"Paste"}, Chord{0x19, {GUI}}},
      {{"shift", "paste"}, Chord{0x19, {SHIFT, GUI}}},
      {{"select"}, std::nullopt},
      {{"select all"}, std::nullopt},
  });
}

// U+212A, the Kelvin sign, lower-cases to k and so completes "backspace", yet is refused as a key
// by itself. U+0130 becomes i plus a combining dot, U+017F is already lower case, and fullwidth
// letters map to fullwidth ones, so none of these yields an ASCII name.
TEST(ResolveChord, NamesUseTheUnicodeLowerCaseMapping) {
  expectResolves({
      {{"BAC\u212ASPACE"}, Chord{0x2A, {}}},
      {{"bac\u212Aspace"}, Chord{0x2A, {}}},
      {{"ctrl", "\u212A"}, std::nullopt},
      {{"R\u0130GHT"}, std::nullopt},
      {{"\u017Fpace"}, std::nullopt},
      {{"\uFF33PACE"}, std::nullopt},
      {{"\uFF43md", "a"}, std::nullopt},
      {{"CO\u0301PY"}, std::nullopt},
      {{"\U0001D42Cpace"}, std::nullopt},
      {{"\U0001D412PACE"}, std::nullopt},
  });
}

struct Name {
  std::string name;
  int32_t usage;
  std::vector<int32_t> modifiers;
};

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string alternating(std::string s) {
  for (size_t i = 0; i < s.size(); i += 2) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
  return s;
}

const std::vector<Name> MODIFIERS = {
    {"cmd", GUI, {}},      {"command", GUI, {}},  {"meta", GUI, {}},   {"super", GUI, {}},
    {"win", GUI, {}},      {"ctrl", CTRL, {}},    {"control", CTRL, {}}, {"alt", ALT, {}},
    {"option", ALT, {}},   {"shift", SHIFT, {}},
};

const std::vector<Name> KEYS = {
    {"return", 0x28, {}},       {"enter", 0x28, {}},      {"escape", 0x29, {}},
    {"esc", 0x29, {}},          {"backspace", 0x2A, {}},  {"delete", 0x2A, {}},
    {"tab", 0x2B, {}},          {"space", 0x2C, {}},      {"right", 0x4F, {}},
    {"left", 0x50, {}},         {"down", 0x51, {}},       {"up", 0x52, {}},
    {"cmd+a", 0x04, {GUI}},     {"selectall", 0x04, {GUI}}, {"copy", 0x06, {GUI}},
    {"cmd+c", 0x06, {GUI}},     {"cmd+v", 0x19, {GUI}},   {"paste", 0x19, {GUI}},
};

TEST(NameTables, EveryNameInAnyCase) {
  for (const Name& m : MODIFIERS) {
    for (const std::string& spelling : {m.name, upper(m.name), alternating(m.name)}) {
      SCOPED_TRACE(spelling);
      EXPECT_EQ(modifierUsage(spelling), m.usage);
      EXPECT_EQ(namedChord(spelling), std::nullopt);
    }
  }
  for (const Name& k : KEYS) {
    for (const std::string& spelling : {k.name, upper(k.name), alternating(k.name)}) {
      SCOPED_TRACE(spelling);
      EXPECT_EQ(namedChord(spelling), (Chord{k.usage, k.modifiers}));
      EXPECT_EQ(modifierUsage(spelling), std::nullopt);
      // A typed modifier goes ahead of the name's own: ctrl with "paste" must give 0x19 with CTRL,
      // then GUI.
      EXPECT_EQ(resolveChord({"ctrl", spelling}), (Chord{k.usage, [&] {
                  std::vector<int32_t> m{CTRL};
                  m.insert(m.end(), k.modifiers.begin(), k.modifiers.end());
                  return m;
                }()}));
    }
  }
}

// Puts each non-ASCII scalar of the Basic Multilingual Plane in place of one
// letter of each kind in the names: only U+212A, in place of a k, matches.
TEST(NameTables, OnlyKelvinSignLowerCasesIntoAName) {
  struct Slot {
    std::string before, after;
    bool modifier;
  };
  std::vector<Slot> slots;
  std::string seen;
  auto addSlots = [&](const std::vector<Name>& names, bool modifier) {
    for (const Name& n : names) {
      for (size_t i = 0; i < n.name.size(); ++i) {
        char letter = n.name[i];
        // Only the first place a letter occurs is kept, across both lists: k comes from
        // "backspace", cut into "bac" and "space".
        if (letter == '+' || seen.find(letter) != std::string::npos) continue;
        seen += letter;
        slots.push_back({n.name.substr(0, i), n.name.substr(i + 1), modifier});
      }
    }
  };
  addSlots(KEYS, false);
  addSlots(MODIFIERS, true);
  // The names use every letter but j, q, x and z, so a new name with one of those changes this
  // count.
  ASSERT_EQ(seen.size(), 22u);

  std::vector<std::string> matched;
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    // Surrogates are not scalar values and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    for (const Slot& slot : slots) {
      std::string name = slot.before;
      text::appendUtf8(name, c);
      name += slot.after;
      bool hit = slot.modifier ? modifierUsage(name).has_value() : namedChord(name).has_value();
      if (hit) matched.push_back(name);
    }
  }
  EXPECT_EQ(matched, (std::vector<std::string>{"bac\u212Aspace"}));
}

}  // namespace
}  // namespace glimra::keyboard

namespace glimra::keyboard {
namespace {

// Where names share a usage, one is preferred: 0x28 gives "return", not "enter". A character key
// gives its unshifted character, so 0x38 is "/" and not "?".
TEST(KeyName, NamesEachUsageByItsFirstNameOrItsCharacter) {
  struct Case {
    int32_t usage;
    std::optional<std::string_view> name;
  };
  const std::vector<Case> cases = {
      {0x04, "a"},      {0x1D, "z"},         {0x1E, "1"},   {0x27, "0"},     {0x28, "return"},
      {0x29, "escape"}, {0x2A, "backspace"}, {0x2B, "tab"}, {0x2C, "space"}, {0x2D, "-"},
      {0x31, "\\"},     {0x34, "'"},         {0x35, "`"},   {0x38, "/"},     {0x4F, "right"},
      {0x52, "up"},     {0xE0, "ctrl"},      {0xE1, "shift"}, {0xE2, "alt"}, {0xE3, "cmd"},
      // No name and no character: none, the keyboard's error codes, keys of
      // other layouts, Caps Lock, the keypad, the right-hand modifiers.
      {0x00, std::nullopt}, {0x03, std::nullopt}, {0x32, std::nullopt}, {0x39, std::nullopt},
      {0x53, std::nullopt}, {0xE4, std::nullopt}, {-1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    EXPECT_EQ(keyName(c.usage), c.name);
  }
}

// A name read back is a word the key command takes for that very key alone,
// and every key that typing or a chord presses has one.
TEST(KeyName, ResolvesBackToItsUsageAndCoversEveryKeyPressed) {
  // The range runs past both ends of a byte, so a name returned for -1 or 0x100 would have to
  // survive the round trip too.
  for (int32_t usage = -2; usage <= 0x100; ++usage) {
    auto name = keyName(usage);
    if (!name) continue;
    SCOPED_TRACE(std::string(*name));
    // resolveChord refuses a modifier word alone, so modifier names are read back through
    // modifierUsage instead.
    if (auto modifier = modifierUsage(*name)) {
      EXPECT_EQ(*modifier, usage);
    } else {
      // The empty modifier list rules out names that need Shift, such as "?" for 0x38.
      EXPECT_EQ(resolveChord({std::string(*name)}), (Chord{usage, {}}));
    }
  }
  for (char32_t c = 0x20; c <= 0x7E; ++c) {
    auto key = usbUsage(c);
    ASSERT_TRUE(key.has_value()) << int(c);
    EXPECT_TRUE(keyName(key->usage).has_value()) << int(c);
  }
  for (int32_t modifier : {CTRL, SHIFT, ALT, GUI}) EXPECT_TRUE(keyName(modifier).has_value());
}

}  // namespace
}  // namespace glimra::keyboard
