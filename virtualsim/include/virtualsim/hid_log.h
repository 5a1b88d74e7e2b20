#pragma once
// A virtual device's hid.log, read back: one message per line,
// "<CLOCK_MONOTONIC ns at the send call> <lower-case hex bytes>". Shared by
// the decoder for people and by the tests.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace glimra::virtualsim {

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
};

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

}  // namespace glimra::virtualsim
