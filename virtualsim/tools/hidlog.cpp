// glimra-hidlog: prints the HID messages that the virtual SimulatorKit
// logged ("<t> <hex>" lines of hid.log), one line per message:
//
//   +<ms since the first message>  touch down|up  x <ratio> y <ratio>
//   +<ms since the first message>  key   down|up  0x<usage>
//
// Usage: glimra-hidlog [hid.log]   (standard input without an argument)
// Lines that are not a message are reported on standard error, and the
// status is then 1.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Message {
  std::uint64_t nanoseconds;
  std::vector<std::uint8_t> bytes;

  template <class T>
  T at(std::size_t offset) const {
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<Message> parse(const std::string& line) {
  auto space = line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  Message m{};
  auto [end, error] = std::from_chars(line.data(), line.data() + space, m.nanoseconds);
  if (error != std::errc() || end != line.data() + space) return std::nullopt;
  std::string_view hex(line.data() + space + 1, line.size() - space - 1);
  if (hex.size() % 2 != 0 || hex.size() < 64) return std::nullopt;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    m.bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return m;
}

const char* direction(std::uint32_t d) { return d == 1 ? "down" : d == 2 ? "up" : "?"; }

// The message as a line. The first record tells the kind: 11 for a touch
// (the direction is the builder's, at offset 48; the point at 60 and 68),
// 1 for a key (usage at 48, direction at 52).
std::string describe(const Message& m, std::uint64_t start) {
  char line[160];
  double offset = static_cast<double>(m.nanoseconds - start) / 1e6;
  auto kind = m.at<std::uint32_t>(32);
  if (kind == 11) {
    std::snprintf(line, sizeof line, "%+10.3f ms  touch %-4s  x %.6f y %.6f", offset,
                  direction(m.at<std::uint32_t>(48)), m.at<double>(60), m.at<double>(68));
  } else if (kind == 1) {
    std::snprintf(line, sizeof line, "%+10.3f ms  key   %-4s  0x%02X", offset, direction(m.at<std::uint32_t>(52)),
                  m.at<std::uint32_t>(48));
  } else {
    std::snprintf(line, sizeof line, "%+10.3f ms  kind %u (%zu bytes)", offset, kind, m.bytes.size());
  }
  return line;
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
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    auto m = parse(line);
    if (!m) {
      std::fprintf(stderr, "glimra-hidlog: line %zu is not a message\n", number);
      status = 1;
      continue;
    }
    if (!start) start = m->nanoseconds;
    std::printf("%s\n", describe(*m, *start).c_str());
  }
  return status;
}
