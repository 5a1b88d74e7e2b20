#pragma once
// What a virtual device logged in its hid.log, in the names the end-to-end
// tests use; virtualsim/hid_log.h reads the logs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "virtualsim/hid_log.h"

namespace glimra::e2e {

struct Message : virtualsim::LoggedMessage {
  // A touch: the direction as the virtual builder recorded it (1 down, 2 up).
  std::uint32_t direction() const { return touchDirection(); }
  // A key: its usage and direction (1 down, 2 up).
  std::pair<std::uint32_t, std::uint32_t> key() const { return {usage(), keyDirection()}; }
  // A key as these tests name it: "04 down", "E1 up".
  std::string keyText() const {
    char text[32];
    std::snprintf(text, sizeof text, "%02X %s", usage(), virtualsim::directionName(keyDirection()));
    return text;
  }
};

inline std::vector<Message> messages(const DeveloperDir& dir, const std::string& udid = "D1") {
  std::vector<Message> out;
  for (auto& m : virtualsim::hidLog(dir.deviceDir(udid))) out.push_back(Message{std::move(m)});
  return out;
}

// hid.log's messages as hex, with their send times taken out (the touch
// message's two records and the key message each carry one), for comparing
// what two runs sent.
inline std::vector<std::string> legacyLog(const DeveloperDir& dir, const std::string& udid = "D1") {
  std::vector<std::string> out;
  for (Message m : messages(dir, udid)) {
    for (std::size_t at : {std::size_t{36}, std::size_t{180}}) {
      if (at + 8 <= m.bytes.size()) std::fill_n(m.bytes.begin() + static_cast<std::ptrdiff_t>(at), 8, 0);
    }
    std::string hex;
    char byte[3];
    for (std::uint8_t b : m.bytes) {
      std::snprintf(byte, sizeof byte, "%02x", b);
      hex += byte;
    }
    out.push_back(hex);
  }
  return out;
}

inline double msBetween(const Message& a, const Message& b) {
  return static_cast<double>(b.nanoseconds - a.nanoseconds) / 1e6;
}

}  // namespace glimra::e2e
