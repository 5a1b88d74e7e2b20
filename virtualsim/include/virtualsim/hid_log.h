#pragma once
// A virtual device's HID logs, read back: the one include for all three.
//
//   hid.log           the legacy client's messages, one per line:
//                     "<CLOCK_MONOTONIC ns at the send call> <lower-case hex bytes>"
//   hid-shadowed.log  the same form: the legacy messages the guest no longer
//                     listens to once its HID daemon runs
//   dtuhid.log        the guest HID daemon's messages (see dtuhid_log.h)
//
// Shared by the decoder for people (glimra-hidlog) and by the tests: the
// layout of a logged message is known here and nowhere else that reads one.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "virtualsim/dtuhid_log.h"

namespace glimra::virtualsim {

// Where a logged message keeps what its readers need. Both kinds start, at
// the first record after the 32-byte header, with the record's kind and its
// timestamp. A touch is the tool's 320 bytes, two records of kind 11, the
// first carrying the virtual mouse builder's bytes from 48 on: the
// builder's direction argument at 48, the point's ratios at 60 and 68. A key
// is the virtual keyboard builder's 176 bytes as built, one record of kind
// 1: usage at 48, direction at 52.
namespace hid_layout {
inline constexpr std::size_t TOUCH_SIZE = 320, KEY_SIZE = 176;
inline constexpr std::size_t HEADER_SIZE = 32, KIND = HEADER_SIZE, TIMESTAMP = HEADER_SIZE + 4;
inline constexpr std::uint32_t TOUCH_KIND = 11, KEY_KIND = 1;
inline constexpr std::size_t TOUCH_DIRECTION = 48, TOUCH_X = 60, TOUCH_Y = 68;
inline constexpr std::size_t KEY_USAGE = 48, KEY_DIRECTION = 52;
}  // namespace hid_layout

// The direction of a touch or a key, as both builders take it.
inline constexpr std::uint32_t DOWN = 1, UP = 2;

inline const char* directionName(std::uint32_t direction) {
  return direction == DOWN ? "down" : direction == UP ? "up" : "?";
}

// The phase of each touch of a legacy log, as a person reads it. The legacy
// client presses for the first point of a touch and again for each later
// point before the release (a swipe's moves), so a press while the touch is
// down is a move. Fed one log's touches in order.
class TouchPhases {
 public:
  const char* next(std::uint32_t direction) {
    if (direction == UP) {
      down_ = false;
      return "up";
    }
    if (direction != DOWN) return "?";
    bool moved = down_;
    down_ = true;
    return moved ? "move" : "down";
  }

 private:
  bool down_ = false;
};

// A ratio as the tests compare it: every digit of the double, and "nan"
// for any NaN (its sign differs between hosts: 0/0 is negative on x86_64).
inline std::string ratioText(double r) {
  if (r != r) return "nan";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", r);
  return text;
}

struct LoggedMessage {
  std::uint64_t nanoseconds = 0;
  std::vector<std::uint8_t> bytes;

  // The value at a byte offset, or zero past the end.
  template <class T>
  T at(std::size_t offset) const {
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }

  std::uint32_t kind() const { return at<std::uint32_t>(hid_layout::KIND); }
  std::uint64_t timestamp() const { return at<std::uint64_t>(hid_layout::TIMESTAMP); }
  bool isTouch() const { return bytes.size() == hid_layout::TOUCH_SIZE && kind() == hid_layout::TOUCH_KIND; }
  bool isKey() const { return bytes.size() == hid_layout::KEY_SIZE && kind() == hid_layout::KEY_KIND; }

  // A touch's fields; read from any other message, whatever its bytes there.
  std::uint32_t touchDirection() const { return at<std::uint32_t>(hid_layout::TOUCH_DIRECTION); }
  double x() const { return at<double>(hid_layout::TOUCH_X); }
  double y() const { return at<double>(hid_layout::TOUCH_Y); }
  // A key's fields, likewise.
  std::uint32_t usage() const { return at<std::uint32_t>(hid_layout::KEY_USAGE); }
  std::uint32_t keyDirection() const { return at<std::uint32_t>(hid_layout::KEY_DIRECTION); }
};

// A message as the tests name it: "touch down 0.25 0.25", "key 0x04 down",
// or, for anything else, "message of 12 bytes, kind 7".
inline std::string describe(const LoggedMessage& m) {
  char text[128];
  if (m.isTouch()) {
    std::snprintf(text, sizeof text, "touch %s %s %s", directionName(m.touchDirection()), ratioText(m.x()).c_str(),
                  ratioText(m.y()).c_str());
  } else if (m.isKey()) {
    std::snprintf(text, sizeof text, "key 0x%02X %s", m.usage(), directionName(m.keyDirection()));
  } else {
    std::snprintf(text, sizeof text, "message of %zu bytes, kind %u", m.bytes.size(), m.kind());
  }
  return text;
}

// One line, or nothing when it is not a time, a space and an even number of
// hex digits.
inline std::optional<LoggedMessage> parseLogLine(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  LoggedMessage m;
  auto [end, error] = std::from_chars(line.data(), line.data() + space, m.nanoseconds);
  if (error != std::errc() || end != line.data() + space) return std::nullopt;
  std::string_view hex = line.substr(space + 1);
  if (hex.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    std::uint8_t byte = 0;
    auto [e, err] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    if (err != std::errc() || e != hex.data() + i + 2) return std::nullopt;
    m.bytes.push_back(byte);
  }
  return m;
}

// Every well-formed line of a log, in order.
inline std::vector<LoggedMessage> parseLog(std::string_view text) {
  std::vector<LoggedMessage> out;
  while (!text.empty()) {
    auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (auto m = parseLogLine(line)) out.push_back(std::move(*m));
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  }
  return out;
}

// ----- dtuhid.log -----

// What a daemon entry is, by the fields that make one.
enum class DtuhidKind { PROBE, TOUCH, KEY, OTHER };

inline DtuhidKind kindOf(const DtuhidEntry& e) {
  constexpr std::string_view KEYBOARD = "IndigoKeyboardButtonEvent", DIGITIZER = "IndigoDigitizerEvent";
  if (e.isBarrier == true && e.messageType == KEYBOARD) return DtuhidKind::PROBE;
  if (e.messageType == DIGITIZER && e.eventType && e.x && e.y) return DtuhidKind::TOUCH;
  if (e.messageType == KEYBOARD && e.usageCode && e.state) return DtuhidKind::KEY;
  return DtuhidKind::OTHER;
}

// An entry as the tests name it: its outcome, then "touch <phase> <x> <y>"
// or "key <usage> <state>" in decimal, "probe", or the message's JSON; the
// probe's own outcome is not repeated ("probe", "handled touch 0 0.25 0.5",
// "dropped-cancelled key 4 2", "dropped-inactive probe").
inline std::string describe(const DtuhidEntry& e) {
  std::string what;
  switch (kindOf(e)) {
    case DtuhidKind::PROBE: what = "probe"; break;
    case DtuhidKind::TOUCH:
      what = "touch " + std::to_string(*e.eventType) + " " + ratioText(*e.x) + " " + ratioText(*e.y);
      break;
    case DtuhidKind::KEY: what = "key " + std::to_string(*e.usageCode) + " " + std::to_string(*e.state); break;
    case DtuhidKind::OTHER: what = e.json; break;
  }
  return e.outcome == "probe" ? what : e.outcome + " " + what;
}

// ----- The files -----

// A file's text, empty when it cannot be read (a device that logged nothing
// has no log).
inline std::string readLogText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The logs of the device whose folder this is.
inline std::vector<LoggedMessage> hidLog(const std::string& deviceDir) {
  return parseLog(readLogText(deviceDir + "/hid.log"));
}
inline std::vector<LoggedMessage> shadowedLog(const std::string& deviceDir) {
  return parseLog(readLogText(deviceDir + "/hid-shadowed.log"));
}
// In the order written, which is not the order of the sends: see
// parseDtuhidLog.
inline std::vector<DtuhidEntry> dtuhidLog(const std::string& deviceDir) {
  return parseDtuhidLog(readLogText(deviceDir + "/dtuhid.log"));
}

}  // namespace glimra::virtualsim
