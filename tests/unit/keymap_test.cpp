/*
 * Checks usbUsage against a US keyboard layout, from U+0000 to U+10FFFF. A table with one row per
 * ASCII scalar gives the expected key and shift state, and expected() turns each row into the
 * optional that usbUsage returns, so a scalar without a key compares as nothing. Outside ASCII, a
 * short list gives readable failures for chosen scalars, and a sweep over the whole remaining
 * range shows that no others map.
 */
#include "keyboard/keymap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <vector>

namespace glimra::keyboard {
// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it stands in the
// named namespace rather than the unnamed one below. A usage of 0x28 without shift prints as
// {0x28, no shift}.
static void PrintTo(const KeyUsage& k, std::ostream* os) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "{0x%02X, %s}", k.usage, k.shift ? "shift" : "no shift");
  *os << buf;
}
}  // namespace glimra::keyboard

namespace glimra::keyboard {
namespace {

// Marks a row without a key. It never reaches a KeyUsage, because expected() turns it into nullopt
// first.
constexpr int32_t NONE = -1;

// The defaults let a row name its scalar alone: {0x00A0} means no key, while {0x037E, 0x33, false}
// means usage 0x33 without shift.
struct Row {
  char32_t scalar;
  int32_t usage = NONE;
  bool shift = false;
};

std::optional<KeyUsage> expected(const Row& row) {
  if (row.usage == NONE) return std::nullopt;
  return KeyUsage{row.usage, row.shift};
}

// Every ASCII scalar in order, as a US keyboard types it.
const std::vector<Row> ASCII = {
    {0x00, NONE},         {0x01, NONE},         {0x02, NONE},         {0x03, NONE},
    {0x04, NONE},         {0x05, NONE},         {0x06, NONE},         {0x07, NONE},
    {0x08, NONE},         {U'\t', 0x2B, false}, {U'\n', 0x28, false}, {0x0B, NONE},
    {0x0C, NONE},         {U'\r', 0x28, false}, {0x0E, NONE},         {0x0F, NONE},
    {0x10, NONE},         {0x11, NONE},         {0x12, NONE},         {0x13, NONE},
    {0x14, NONE},         {0x15, NONE},         {0x16, NONE},         {0x17, NONE},
    {0x18, NONE},         {0x19, NONE},         {0x1A, NONE},         {0x1B, NONE},
    {0x1C, NONE},         {0x1D, NONE},         {0x1E, NONE},         {0x1F, NONE},
    {U' ', 0x2C, false},  {U'!', 0x1E, true},   {U'"', 0x34, true},   {U'#', 0x20, true},
    {U'$', 0x21, true},   {U'%', 0x22, true},   {U'&', 0x24, true},   {U'\'', 0x34, false},
    {U'(', 0x26, true},   {U')', 0x27, true},   {U'*', 0x25, true},   {U'+', 0x2E, true},
    {U',', 0x36, false},  {U'-', 0x2D, false},  {U'.', 0x37, false},  {U'/', 0x38, false},
    {U'0', 0x27, false},  {U'1', 0x1E, false},  {U'2', 0x1F, false},  {U'3', 0x20, false},
    {U'4', 0x21, false},  {U'5', 0x22, false},  {U'6', 0x23, false},  {U'7', 0x24, false},
    {U'8', 0x25, false},  {U'9', 0x26, false},  {U':', 0x33, true},   {U';', 0x33, false},
    {U'<', 0x36, true},   {U'=', 0x2E, false},  {U'>', 0x37, true},   {U'?', 0x38, true},
    {U'@', 0x1F, true},   {U'A', 0x04, true},   {U'B', 0x05, true},   {U'C', 0x06, true},
    {U'D', 0x07, true},   {U'E', 0x08, true},   {U'F', 0x09, true},   {U'G', 0x0A, true},
    {U'H', 0x0B, true},   {U'I', 0x0C, true},   {U'J', 0x0D, true},   {U'K', 0x0E, true},
    {U'L', 0x0F, true},   {U'M', 0x10, true},   {U'N', 0x11, true},   {U'O', 0x12, true},
    {U'P', 0x13, true},   {U'Q', 0x14, true},   {U'R', 0x15, true},   {U'S', 0x16, true},
    {U'T', 0x17, true},   {U'U', 0x18, true},   {U'V', 0x19, true},   {U'W', 0x1A, true},
    {U'X', 0x1B, true},   {U'Y', 0x1C, true},   {U'Z', 0x1D, true},   {U'[', 0x2F, false},
    {U'\\', 0x31, false}, {U']', 0x30, false},  {U'^', 0x23, true},   {U'_', 0x2D, true},
    {U'`', 0x35, false},  {U'a', 0x04, false},  {U'b', 0x05, false},  {U'c', 0x06, false},
    {U'd', 0x07, false},  {U'e', 0x08, false},  {U'f', 0x09, false},  {U'g', 0x0A, false},
    {U'h', 0x0B, false},  {U'i', 0x0C, false},  {U'j', 0x0D, false},  {U'k', 0x0E, false},
    {U'l', 0x0F, false},  {U'm', 0x10, false},  {U'n', 0x11, false},  {U'o', 0x12, false},
    {U'p', 0x13, false},  {U'q', 0x14, false},  {U'r', 0x15, false},  {U's', 0x16, false},
    {U't', 0x17, false},  {U'u', 0x18, false},  {U'v', 0x19, false},  {U'w', 0x1A, false},
    {U'x', 0x1B, false},  {U'y', 0x1C, false},  {U'z', 0x1D, false},  {U'{', 0x2F, true},
    {U'|', 0x31, true},   {U'}', 0x30, true},   {U'~', 0x35, true},   {0x7F, NONE},
};

TEST(UsbUsage, MapsEveryAsciiScalar) {
  // Both this check and the one on row.scalar are fatal: a missing, extra or misplaced row would
  // otherwise shift the table against its index, and some scalar would go untested.
  ASSERT_EQ(ASCII.size(), 128u);
  int mapped = 0;
  for (size_t i = 0; i < ASCII.size(); ++i) {
    const Row& row = ASCII[i];
    ASSERT_EQ(row.scalar, static_cast<char32_t>(i));
    // The cast makes the scalar print as a number; C++20 deletes stream output of char32_t.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(row.scalar));
    EXPECT_EQ(usbUsage(row.scalar), expected(row));
    // Counts rows of the table, not results of usbUsage, so the total below catches a row left at
    // NONE by mistake.
    if (row.usage != NONE) ++mapped;
  }
  EXPECT_EQ(mapped, 95 + 3);  // the printable characters plus tab, LF and CR
}

// U+037E and U+1FEF are canonically equivalent to the ASCII semicolon and grave accent, and take
// the same keys, 0x33 and 0x35. Equivalence alone is not enough: U+212A, the Kelvin sign, is
// equivalent to K and still has no key.
TEST(UsbUsage, NonAsciiScalars) {
  const std::vector<Row> rows = {
      {0x0080},
      {0x00A0},
      {0x00E9},
      {0x0130},
      {0x0131},
      {0x017F},
      {0x0300},
      {0x037E, 0x33, false},
      {0x0387},
      {0x1FED},
      {0x1FEF, 0x35, false},
      {0x1FFD},
      {0x2024},
      {0x212A},
      {0x2260},
      {0x226E},
      {0xFE54},
      {0xFF01},
      {0xFF1B},
      {0xFF41},
      {0xFFFD},
      {0x1F600},
      {0x10FFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(row.scalar));
    EXPECT_EQ(usbUsage(row.scalar), expected(row));
  }
}

TEST(UsbUsage, OnlyTwoNonAsciiScalarsHaveAKey) {
  std::vector<char32_t> mapped;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    // Surrogates are code points but not scalars, so usbUsage is not asked about them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (usbUsage(c)) mapped.push_back(c);
  }
  // The loop collects in ascending order, so one comparison reports both an extra scalar and a
  // lost one.
  EXPECT_EQ(mapped, (std::vector<char32_t>{0x037E, 0x1FEF}));
}

}  // namespace
}  // namespace glimra::keyboard
