// glimra-hidlog: prints the HID messages that a virtual device logged, one
// line per message. For hid.log and hid-shadowed.log ("<t> <hex>" lines of
// the legacy client):
//
//   +<ms since the first message>  touch down|move|up  x <ratio> y <ratio>
//   +<ms since the first message>  key   down|up  0x<usage> [<name>]
//
// (The legacy client presses for each point of a touch: a press while the
// touch is down is printed as a move.) A key's name is the word the key
// command takes for it, when it has one: "key   down  0x04 a".
// For dtuhid.log (the guest HID daemon's "<t> <peer> <outcome> <JSON>"):
//
//   +<ms since the first message>  <peer> <outcome>  touch down|move|up x <ratio> y <ratio>
//   +<ms since the first message>  <peer> <outcome>  key   down|up  0x<usage> [<name>]
//   +<ms since the first message>  <peer> <outcome>  probe
//
// (dtuhid.log is written as each outcome is known, so its times may go
// back.) Usage: glimra-hidlog [log]   (standard input without an argument)
// Lines that are not a message are reported on standard error, and the
// status is then 1.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "keyboard/chord.h"
#include "virtualsim/hid_log.h"

namespace {

namespace vs = glimra::virtualsim;

// " <name>" of a key usage, or nothing when it has none.
std::string nameOf(std::uint64_t usage) {
  if (usage > 0xFFFF) return "";
  auto name = glimra::keyboard::keyName(static_cast<std::int32_t>(usage));
  return name ? " " + std::string(*name) : "";
}

// The message as a line, by its kind; touches take their phase from those
// before them.
std::string describe(const vs::LoggedMessage& m, std::uint64_t start, vs::TouchPhases& phases) {
  char line[160];
  double offset = static_cast<double>(m.nanoseconds - start) / 1e6;
  if (m.isTouch()) {
    std::snprintf(line, sizeof line, "%+10.3f ms  touch %-4s  x %.6f y %.6f", offset,
                  phases.next(m.touchDirection()), m.x(), m.y());
  } else if (m.isKey()) {
    std::snprintf(line, sizeof line, "%+10.3f ms  key   %-4s  0x%02X%s", offset, vs::directionName(m.keyDirection()),
                  m.usage(), nameOf(m.usage()).c_str());
  } else {
    std::snprintf(line, sizeof line, "%+10.3f ms  kind %u (%zu bytes)", offset, m.kind(), m.bytes.size());
  }
  return line;
}

// A dtuhid.log entry as a line: its message by kind, or its JSON when it
// is neither a touch of a known phase, a key nor the probe.
std::string describe(const vs::DtuhidEntry& e, std::uint64_t start) {
  char line[256];
  double offset = (static_cast<double>(e.nanoseconds) - static_cast<double>(start)) / 1e6;
  int n = std::snprintf(line, sizeof line, "%+10.3f ms  %s %-17s  ", offset, e.peer.c_str(), e.outcome.c_str());
  std::string out(line, n > 0 ? std::size_t(n) : 0);
  const char* phases[] = {"down", "move", "up"};
  vs::DtuhidKind kind = vs::kindOf(e);
  if (kind == vs::DtuhidKind::PROBE) {
    out += "probe";
  } else if (kind == vs::DtuhidKind::TOUCH && *e.eventType < 3) {
    std::snprintf(line, sizeof line, "touch %-4s  x %.6f y %.6f", phases[*e.eventType], *e.x, *e.y);
    out += line;
  } else if (kind == vs::DtuhidKind::KEY) {
    std::snprintf(line, sizeof line, "key   %-4s  0x%02llX%s", vs::directionName(std::uint32_t(*e.state)),
                  static_cast<unsigned long long>(*e.usageCode), nameOf(*e.usageCode).c_str());
    out += line;
  } else {
    out += e.json;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::ifstream file;
  if (argc > 1) {
    file.open(argv[1]);
    if (!file) {
      std::fprintf(stderr, "glimra-hidlog: cannot read %s\n", argv[1]);
      return 1;
    }
  }
  std::istream& in = argc > 1 ? file : std::cin;
  int status = 0;
  std::optional<std::uint64_t> start;
  vs::TouchPhases phases;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (auto e = vs::parseDtuhidLine(line)) {
      if (!start) start = e->nanoseconds;
      std::printf("%s\n", describe(*e, *start).c_str());
      continue;
    }
    auto m = vs::parseLogLine(line);
    // Shorter than a message header is no message either.
    if (!m || m->bytes.size() < vs::hid_layout::HEADER_SIZE) {
      std::fprintf(stderr, "glimra-hidlog: line %zu is not a message\n", number);
      status = 1;
      continue;
    }
    if (!start) start = m->nanoseconds;
    std::printf("%s\n", describe(*m, *start, phases).c_str());
  }
  return status;
}
