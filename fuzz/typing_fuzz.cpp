// The typing walk: arbitrary bytes read as an argument is read (repaired to
// well-formed UTF-8), taken apart into scalars, and each looked up on the
// US key map.

#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "keyboard/keymap.h"
#include "text/utf8.h"

namespace {

// What a US keyboard types from each key and level, written out apart from
// the key map: the digit row, the letters and the punctuation keys.
char32_t typedBy(int32_t usage, bool shift) {
  if (usage >= 0x04 && usage <= 0x1D) return static_cast<char32_t>((shift ? 'A' : 'a') + (usage - 0x04));
  constexpr std::u32string_view digits = U"1234567890", shifted = U"!@#$%^&*()";
  if (usage >= 0x1E && usage <= 0x27) return (shift ? shifted : digits)[static_cast<size_t>(usage - 0x1E)];
  constexpr std::u32string_view plain = U"-=[]\\#;'`,./", upper = U"_+{}|~:\"~<>?";
  if (usage >= 0x2D && usage <= 0x38 && usage != 0x32) return (shift ? upper : plain)[static_cast<size_t>(usage - 0x2D)];
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = glimra::text::repairUtf8(bytes);
  FUZZ_CHECK(glimra::fuzz::isWellFormedUtf8(text));
  // Repair leaves well-formed input as it is and is idempotent.
  if (glimra::fuzz::isWellFormedUtf8(bytes)) FUZZ_CHECK(text == bytes);
  FUZZ_CHECK(glimra::text::repairUtf8(text) == text);

  std::u32string scalars = glimra::text::scalars(text);
  std::string again;
  for (char32_t c : scalars) {
    FUZZ_CHECK(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
    glimra::text::appendUtf8(again, c);
  }
  FUZZ_CHECK(again == text);

  for (char32_t c : scalars) {
    auto key = glimra::keyboard::usbUsage(c);
    bool printable = c >= 0x20 && c <= 0x7E;
    bool control = c == U'\t' || c == U'\n' || c == U'\r';
    // Every printable ASCII character and the three typed controls have a
    // key; beyond ASCII only the two canonical equivalents of ';' and '`'.
    if (printable || control) FUZZ_CHECK(key);
    else if (c == 0x037E || c == 0x1FEF) FUZZ_CHECK(key);
    else FUZZ_CHECK(!key);
    if (!key) continue;
    FUZZ_CHECK(key->usage >= 0x04 && key->usage <= 0x38);
    if (c == U' ') FUZZ_CHECK(key->usage == 0x2C && !key->shift);
    else if (control) FUZZ_CHECK(key->usage == (c == U'\t' ? 0x2B : 0x28) && !key->shift);
    else if (c == 0x037E) FUZZ_CHECK(typedBy(key->usage, key->shift) == U';');
    else if (c == 0x1FEF) FUZZ_CHECK(typedBy(key->usage, key->shift) == U'`');
    else FUZZ_CHECK(typedBy(key->usage, key->shift) == c);
  }
  return 0;
}
