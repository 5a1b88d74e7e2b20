// The reader of a virtual device's HID logs: lines to messages, messages to
// the names the tests compare, and the three files of a device folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "virtualsim/hid_log.h"

namespace glimra::virtualsim {
namespace {

// A log line as the virtual kit writes one.
struct Line {
  // The message exactly as logged. Its size matters as much as its content, since the tests below
  // expect a kind to count only at its own length.
  std::vector<std::uint8_t> bytes;
  // Zero-filled, so whatever a test leaves unset reads as zero.
  explicit Line(std::size_t size) : bytes(size, 0) {}
  // Writes sizeof(T) bytes at the offset in the host's byte order, unchecked: the caller keeps
  // offset + sizeof(T) within the size. T sets the field's width, so a bare 99 would fill four
  // bytes, not eight.
  template <class T>
  Line& put(std::size_t offset, T value) {
    // Copied bytewise because offsets such as 36 and 60 are not aligned for eight-byte values.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return *this;
  }
  // Time in decimal, one space, then two lowercase hex digits per byte: Line(2) gives "7 0000". No
  // line feed is added, so callers that join lines supply it.
  std::string text(std::uint64_t ns = 7) const {
    std::string out = std::to_string(ns) + " ";
    // Two digits and the terminating NUL.
    char hex[3];
    for (std::uint8_t b : bytes) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      out += hex;
    }
    return out;
  }
};

// Kind at 32, timestamp at 36, direction at 48, ratios at 60 and 68. The chain yields a reference
// to the temporary Line, which is copied into the result before the temporary dies.
Line touch(std::uint32_t direction, double x, double y) {
  return Line(320).put<std::uint32_t>(32, 11).put<std::uint64_t>(36, 99).put(48, direction).put(60, x).put(68, y);
}
Line key(std::uint32_t usage, std::uint32_t direction) {
  return Line(176).put<std::uint32_t>(32, 1).put<std::uint64_t>(36, 99).put(48, usage).put(52, direction);
}

// EXPECT rather than ASSERT, which can't be used in a function that returns a value. A line that
// fails to parse yields an empty message, so the test reports it and goes on.
LoggedMessage read(const Line& line) {
  auto m = parseLogLine(line.text());
  EXPECT_TRUE(m.has_value()) << line.text();
  return m.value_or(LoggedMessage{});
}

TEST(HidLogReader, DescribesEachKindOfMessage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Line line;
    std::string described;
  };
  // Ratios are expected with up to 17 significant digits, enough to tell any two doubles apart:
  // 1/3 shows all 17, while 2/7 ends in a zero that is dropped. Size and kind must agree, or the
  // generic text is expected.
  const std::vector<Case> cases = {
      {"a press", touch(1, 0.25, 0.25), "touch down 0.25 0.25"},
      {"a release, every digit", touch(2, 1.0 / 3.0, 2.0 / 7.0), "touch up 0.33333333333333331 0.2857142857142857"},
      {"NaN of either sign, and the infinities", touch(1, std::copysign(nan, -1.0), HUGE_VAL),
       "touch down nan inf"},
      {"an unknown direction", touch(3, -0.5, 0), "touch ? -0.5 0"},
      {"a key down", key(0x04, 1), "key 0x04 down"},
      {"a key up", key(0xE1, 2), "key 0xE1 up"},
      {"a touch's kind at a key's size", Line(176).put<std::uint32_t>(32, 11), "message of 176 bytes, kind 11"},
      {"a key's kind at a touch's size", Line(320).put<std::uint32_t>(32, 1), "message of 320 bytes, kind 1"},
      {"a header and nothing else", Line(32), "message of 32 bytes, kind 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(read(c.line)), c.described);
  }
}

TEST(HidLogReader, TouchPhasesTellMovesFromPresses) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> directions;
    std::vector<std::string> phases;
  };
  const std::vector<Case> cases = {
      {"a tap", {DOWN, UP}, {"down", "up"}},
      {"a swipe", {DOWN, DOWN, DOWN, UP}, {"down", "move", "move", "up"}},
      {"two taps", {DOWN, UP, DOWN, UP}, {"down", "up", "down", "up"}},
      {"a release first", {UP, DOWN}, {"up", "down"}},
      {"an unknown direction keeps the touch", {DOWN, 3, DOWN, UP}, {"down", "?", "move", "up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TouchPhases phases;
    std::vector<std::string> got;
    for (std::uint32_t d : c.directions) got.push_back(phases.next(d));
    EXPECT_EQ(got, c.phases);
  }
}

TEST(HidLogReader, ReadsTheFieldsOfTouchesAndKeys) {
  LoggedMessage t = read(touch(2, 0.125, 0.75));
  EXPECT_EQ(t.nanoseconds, 7u);
  EXPECT_TRUE(t.isTouch());
  EXPECT_FALSE(t.isKey());
  EXPECT_EQ(t.touchDirection(), UP);
  EXPECT_EQ(t.x(), 0.125);
  EXPECT_EQ(t.y(), 0.75);
  EXPECT_EQ(t.timestamp(), 99u);

  LoggedMessage k = read(key(0xE3, 1));
  EXPECT_TRUE(k.isKey());
  EXPECT_FALSE(k.isTouch());
  EXPECT_EQ(k.usage(), 0xE3u);
  EXPECT_EQ(k.keyDirection(), DOWN);

  // A message too short for a field reads zero there, not past its end.
  LoggedMessage shortOne = read(Line(40).put<std::uint32_t>(32, 11));
  // The kind fills bytes 32 to 35 and fits in 40. The timestamp would need 36 to 43 and is cut
  // off; x starts at 60, beyond the end.
  EXPECT_EQ(shortOne.kind(), 11u);
  EXPECT_EQ(shortOne.timestamp(), 0u);
  EXPECT_EQ(shortOne.x(), 0.0);
}

TEST(HidLogReader, MalformedLinesAreNotMessages) {
  // In turn: nothing, no bytes, half a byte, bad digits, a bad second digit, a time that is no
  // plain number, and a space too many.
  for (const char* line : {"", "12", "12 0", "12 zz", "12 0g", "x1 00", "-1 00", "12  00", " 12 00"}) {
    EXPECT_FALSE(parseLogLine(line).has_value()) << '"' << line << '"';
  }
  // Bad and empty lines are skipped without ending the log, and the last line counts without a
  // line feed.
  auto log = parseLog(touch(1, 0, 0).text(1) + "\nnot a line\n\n" + key(4, 2).text(2));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(describe(log[0]), "touch down 0 0");
  EXPECT_EQ(describe(log[1]), "key 0x04 up");
  EXPECT_EQ(log[1].nanoseconds, 2u);
}

TEST(HidLogReader, DescribesDaemonEntriesByKind) {
  // Spliced into the JSON below; these two names hide the helper functions key and touch in this
  // test.
  const std::string key = "\"messageType\":\"IndigoKeyboardButtonEvent\"";
  const std::string touch = "\"messageType\":\"IndigoDigitizerEvent\"";
  struct Case {
    const char* name;
    std::string line;
    DtuhidKind kind;
    std::string described;
  };
  // A probe is a barrier that is also a keyboard event, whatever its outcome. An entry lacking a
  // field its description needs falls to OTHER and keeps its JSON.
  const std::vector<Case> cases = {
      {"the probe, its outcome not repeated", "1 2.3 probe {\"isBarrier\":true," + key + ",\"payload\":{\"state\":2,\"usageCode\":0}}",
       DtuhidKind::PROBE, "probe"},
      {"a probe dropped", "1 2.3 dropped-inactive {\"isBarrier\":true," + key + "}", DtuhidKind::PROBE,
       "dropped-inactive probe"},
      {"a touch", "1 2.3 handled {" + touch + ",\"payload\":{\"eventType\":0,\"pointOne\":{\"x\":0.25,\"y\":\"nan\"}}}",
       DtuhidKind::TOUCH, "handled touch 0 0.25 nan"},
      {"a key", "1 2.3 dropped-cancelled {\"isBarrier\":false," + key + ",\"payload\":{\"state\":2,\"usageCode\":4}}",
       DtuhidKind::KEY, "dropped-cancelled key 4 2"},
      {"a barrier that is no keyboard event", "1 2.3 rejected {\"isBarrier\":true," + touch + "}", DtuhidKind::OTHER,
       "rejected {\"isBarrier\":true," + touch + "}"},
      {"a touch without its point", "1 2.3 handled {" + touch + ",\"payload\":{\"eventType\":1}}", DtuhidKind::OTHER,
       "handled {" + touch + ",\"payload\":{\"eventType\":1}}"},
      {"a key without its state", "1 2.3 handled {" + key + ",\"payload\":{\"usageCode\":4}}", DtuhidKind::OTHER,
       "handled {" + key + ",\"payload\":{\"usageCode\":4}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = parseDtuhidLine(c.line);
    // Must stop here on failure, as the entry is dereferenced next.
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(kindOf(*e), c.kind);
    EXPECT_EQ(describe(*e), c.described);
  }
}

TEST(HidLogReader, ReadsEachLogOfADeviceFolder) {
  std::string dir = (std::filesystem::temp_directory_path() / "glimra-hidlog-XXXXXX").string();
  // Replaces the X's in place, so dir then names the new folder.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // The temporary stream closes at the end of the statement, so the text is on file before a
  // reader opens it.
  const auto write = [&dir](const char* name, const std::string& text) { std::ofstream(dir + "/" + name) << text; };

  // A device that logged nothing has no logs.
  EXPECT_TRUE(hidLog(dir).empty());
  EXPECT_TRUE(shadowedLog(dir).empty());
  EXPECT_TRUE(dtuhidLog(dir).empty());

  write("hid.log", touch(1, 0.5, 0.5).text() + "\n" + touch(2, 0.5, 0.5).text() + "\n");
  write("hid-shadowed.log", key(4, 1).text() + "\n");
  // Times run backwards so that a sorting reader would be noticed.
  write("dtuhid.log", "3 1.2 handled {}\n1 1.2 probe {}\n");
  ASSERT_EQ(hidLog(dir).size(), 2u);
  EXPECT_EQ(describe(hidLog(dir)[1]), "touch up 0.5 0.5");
  ASSERT_EQ(shadowedLog(dir).size(), 1u);
  EXPECT_EQ(describe(shadowedLog(dir)[0]), "key 0x04 down");
  auto daemon = dtuhidLog(dir);
  ASSERT_EQ(daemon.size(), 2u);
  EXPECT_EQ(daemon[0].nanoseconds, 3u);  // as written, not sorted
  EXPECT_EQ(daemon[1].outcome, "probe");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace glimra::virtualsim
