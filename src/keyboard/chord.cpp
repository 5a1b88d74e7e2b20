#include "keyboard/chord.h"

#include <array>

#include "keyboard/keymap.h"
#include "text/utf8.h"

namespace glimra::keyboard {
namespace {

struct ModifierName {
  std::string_view name;
  int32_t usage;
};

constexpr std::array<ModifierName, 10> MODIFIER_NAMES = {{
    {"cmd", LEFT_GUI},
    {"command", LEFT_GUI},
    {"meta", LEFT_GUI},
    {"super", LEFT_GUI},
    {"win", LEFT_GUI},
    {"ctrl", LEFT_CONTROL},
    {"control", LEFT_CONTROL},
    {"alt", LEFT_ALT},
    {"option", LEFT_ALT},
    {"shift", LEFT_SHIFT},
}};

struct KeyName {
  std::string_view name;
  int32_t usage;
  bool command;  // the shortcut holds Left GUI
};

constexpr std::array<KeyName, 18> KEY_NAMES = {{
    {"return", 0x28, false},
    {"enter", 0x28, false},
    {"escape", 0x29, false},
    {"esc", 0x29, false},
    {"backspace", 0x2A, false},
    {"delete", 0x2A, false},
    {"tab", 0x2B, false},
    {"space", 0x2C, false},
    {"right", 0x4F, false},
    {"left", 0x50, false},
    {"down", 0x51, false},
    {"up", 0x52, false},
    {"cmd+a", 0x04, true},
    {"selectall", 0x04, true},
    {"copy", 0x06, true},
    {"cmd+c", 0x06, true},
    {"cmd+v", 0x19, true},
    {"paste", 0x19, true},
}};

// The Unicode lower-case mapping of the whole text, as far as it can matter:
// every name is ASCII, and the only non-ASCII scalar whose lower case is ASCII
// is U+212A KELVIN SIGN ("k"). Any other non-ASCII scalar can't be part of a
// name, so the text matches nothing.
std::optional<std::string> lowerCaseName(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  for (char32_t c : text::scalars(text)) {
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    else if (c == 0x212A) c = U'k';
    else if (c >= 0x80) return std::nullopt;
    lower += static_cast<char>(c);
  }
  return lower;
}

}  // namespace

std::optional<int32_t> modifierUsage(std::string_view name) {
  auto lower = lowerCaseName(name);
  if (!lower) return std::nullopt;
  for (const ModifierName& m : MODIFIER_NAMES) {
    if (m.name == *lower) return m.usage;
  }
  return std::nullopt;
}

std::optional<Chord> namedChord(std::string_view name) {
  auto lower = lowerCaseName(name);
  if (!lower) return std::nullopt;
  for (const KeyName& k : KEY_NAMES) {
    if (k.name == *lower) {
      Chord chord{k.usage, {}};
      if (k.command) chord.modifiers.push_back(LEFT_GUI);
      return chord;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> keyName(int32_t usage) {
  for (const KeyName& k : KEY_NAMES) {
    if (!k.command && k.usage == usage) return k.name;
  }
  for (const ModifierName& m : MODIFIER_NAMES) {
    if (m.usage == usage) return m.name;
  }
  // The key map read backwards: the printable character (space aside, named
  // above) that its key types unshifted.
  static constexpr std::string_view PRINTABLE =
      "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
  for (std::size_t i = 0; i < PRINTABLE.size(); ++i) {
    if (usbUsage(char32_t(PRINTABLE[i])) == KeyUsage{usage, false}) return PRINTABLE.substr(i, 1);
  }
  return std::nullopt;
}

std::optional<Chord> resolveChord(const std::vector<std::string>& arguments) {
  std::vector<int32_t> modifiers;
  size_t next = 0;
  // Modifier names are taken wherever they stand, the last argument too, so a
  // modifier key alone never becomes the chord's key.
  for (; next < arguments.size(); ++next) {
    auto usage = modifierUsage(arguments[next]);
    if (!usage) break;
    modifiers.push_back(*usage);
  }
  if (arguments.size() - next != 1) return std::nullopt;
  const std::string& key = arguments[next];

  if (auto named = namedChord(key)) {
    named->modifiers.insert(named->modifiers.begin(), modifiers.begin(), modifiers.end());
    return named;
  }
  // A single character, taken as typed: "A" is Shift+a.
  std::u32string scalars = text::scalars(key);
  if (scalars.size() != 1) return std::nullopt;
  auto keyUsage = usbUsage(scalars[0]);
  if (!keyUsage) return std::nullopt;
  if (keyUsage->shift) modifiers.push_back(LEFT_SHIFT);
  return Chord{keyUsage->usage, std::move(modifiers)};
}

}  // namespace glimra::keyboard
