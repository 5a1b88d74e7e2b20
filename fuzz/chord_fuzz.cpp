// Key chords over argument lists, read as the key command reads them: each
// argument repaired to well-formed UTF-8, then resolved.

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "keyboard/chord.h"
#include "keyboard/keymap.h"
#include "text/utf8.h"

namespace {

using glimra::keyboard::Chord;

bool isModifierUsage(int32_t u) { return u >= glimra::keyboard::LEFT_CONTROL && u <= glimra::keyboard::LEFT_GUI; }

std::string asciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::vector<std::string> words = glimra::fuzz::splitArguments(data, size);
  for (std::string& w : words) {
    w = glimra::text::repairUtf8(w);
    FUZZ_CHECK(glimra::fuzz::isWellFormedUtf8(w));
  }
  std::optional<Chord> chord = glimra::keyboard::resolveChord(words);
  std::optional<Chord> none = glimra::keyboard::resolveChord({});
  FUZZ_CHECK(!none);
  if (!chord) return 0;

  // A key of the Keyboard/Keypad page, never a modifier as the key.
  FUZZ_CHECK(chord->usage >= 0x04 && chord->usage <= 0x52);
  // Every argument but the last names a modifier, pressed in argument order
  // ahead of whatever the key itself adds (Shift for a capital, GUI for a
  // shortcut); the last one is not a modifier name.
  FUZZ_CHECK(chord->modifiers.size() >= words.size() - 1);
  FUZZ_CHECK(chord->modifiers.size() <= words.size());
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    auto usage = glimra::keyboard::modifierUsage(words[i]);
    FUZZ_CHECK(usage && chord->modifiers[i] == *usage);
  }
  FUZZ_CHECK(!glimra::keyboard::modifierUsage(words.back()));
  for (int32_t m : chord->modifiers) FUZZ_CHECK(isModifierUsage(m));

  // Names match in any case: upper-casing every word changes nothing while
  // the key is a name, not one character (where "a" and "A" differ).
  if (glimra::text::scalars(words.back()).size() > 1) {
    std::vector<std::string> upper(words.size());
    std::transform(words.begin(), words.end(), upper.begin(), asciiUpper);
    FUZZ_CHECK(glimra::keyboard::resolveChord(upper) == chord);
  }
  return 0;
}
