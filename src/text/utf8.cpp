/*
 * Converts between raw bytes, UTF-8, scalars and UTF-16. Reading goes through decodeFront, one
 * sequence at a time: decode in the header steps it over the input, and repairUtf8, scalars and,
 * through scalars, toUtf16 consume those steps. Writing a scalar as UTF-8 goes through appendUtf8.
 * Ill-formed input never stops a conversion; it becomes REPLACEMENT and decoding goes on after it.
 */
#include "text/utf8.h"

namespace glimra::text {

Decoded decodeFront(std::string_view bytes) {
  if (bytes.empty()) return {bytes, REPLACEMENT, false};
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  // A failed decode takes exactly the maximal subpart.
  auto illFormed = [&](size_t taken) { return Decoded{bytes.substr(0, taken), REPLACEMENT, false}; };
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {bytes.substr(0, 1), b0, true};
  size_t len;
  char32_t cp;
  // Only the second byte can have a narrower range. E0 needs A0 or more and F0 needs 90 or more,
  // or the form would be overlong; F4 stops at 8F, because F4 90 would pass U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong forms of ASCII, so they fall through to the one-byte
  // failure.
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return illFormed(1);
  }
  for (size_t i = 1; i < len; ++i) {
    // Input cut short: E2 82 at the end gives one ill-formed step of two bytes.
    if (i >= bytes.size()) return illFormed(i);
    unsigned char b = p[i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    // The offending byte isn't taken, as it may start the next sequence: E2 41 gives U+FFFD and
    // then A.
    if (b < l || b > h) return illFormed(i);
    cp = (cp << 6) | (b & 0x3F);
  }
  return {bytes.substr(0, len), cp, true};
}

void appendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const Decoded& d : decode(bytes)) {
    if (d.wellFormed) out += d.bytes;
    else appendUtf8(out, REPLACEMENT);
  }
  return out;
}

size_t wellFormedLength(std::string_view bytes) {
  Decoded front = decodeFront(bytes);
  return front.wellFormed ? front.bytes.size() : 0;
}

std::u32string scalars(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (const Decoded& d : decode(utf8)) out += d.scalar;
  return out;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (char32_t c : scalars(utf8)) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1F600 leaves F600 here, which splits into D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (c >> 10));
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
  }
  return out;
}

std::string fromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate counts only with a low one right after it; the bounds check comes first so
    // that one at the end reads as lone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = REPLACEMENT;
    }
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace glimra::text
