#pragma once
// What a virtual device logged in its hid.log: one message per line, with
// the time at which the send call was entered and the message's bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "virtualsim/hid_log.h"

namespace glimra::e2e {

struct Message : virtualsim::LoggedMessage {
  bool isTouch() const { return bytes.size() == 320 && at<std::uint32_t>(32) == 11; }
  bool isKey() const { return bytes.size() == 176 && at<std::uint32_t>(32) == 1; }
  // A touch: the direction as the virtual builder recorded it, and the
  // ratios of the first record.
  std::uint32_t direction() const { return at<std::uint32_t>(48); }
  double x() const { return at<double>(60); }
  double y() const { return at<double>(68); }
  // A key: its usage and direction (1 down, 2 up).
  std::pair<std::uint32_t, std::uint32_t> key() const { return {at<std::uint32_t>(48), at<std::uint32_t>(52)}; }
};

inline std::vector<Message> messages(const DeveloperDir& dir, const std::string& udid = "D1") {
  std::vector<Message> out;
  for (auto& m : virtualsim::parseLog(dir.deviceFile(udid, "hid.log"))) out.push_back(Message{std::move(m)});
  return out;
}

inline double msBetween(const Message& a, const Message& b) {
  return static_cast<double>(b.nanoseconds - a.nanoseconds) / 1e6;
}

}  // namespace glimra::e2e
