#pragma once
// An in-memory transport for the input commands: it records each event, the
// pauses of the clock between them (watched, not slept) and the finish, in
// their order, and can fail an event or have a stop signal land at a chosen
// point, so the commands run with no framework loaded.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "hid/transport.h"
#include "platform/clock.h"
#include "platform/interrupt.h"

namespace glimra::input {

// A ratio as %.17g; a NaN's sign differs between hosts (0/0 is negative on
// x86_64), so it is "nan" whatever it is.
inline std::string ratioText(double r) {
  if (r != r) return "nan";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", r);
  return text;
}

class RecordingTransport final : public hid::Transport {
 public:
  RecordingTransport() {
    current() = this;
    platform::clock::observeSleeps(recordPause);
  }
  ~RecordingTransport() override {
    platform::clock::observeSleeps(nullptr);
    current() = nullptr;
  }
  RecordingTransport(const RecordingTransport&) = delete;
  RecordingTransport& operator=(const RecordingTransport&) = delete;

  hid::Reason touch(hid::Phase phase, double ratioX, double ratioY) override {
    const char* name = phase == hid::Phase::down ? "down" : phase == hid::Phase::move ? "move" : "up";
    return event("touch " + std::string(name) + " " + ratioText(ratioX) + " " + ratioText(ratioY));
  }
  hid::Reason key(std::int32_t usage, hid::KeyDirection direction) override {
    char text[32];
    std::snprintf(text, sizeof text, "key 0x%02X %s", usage, direction == hid::KeyDirection::down ? "down" : "up");
    return event(text);
  }
  hid::Reason finish() override {
    log.push_back("finish");
    return finishReason;
  }

  // What happened, in order: "touch down 0.25 0.25", "pause 60000",
  // "key 0xE1 up", "finish".
  std::vector<std::string> log;

  // The event of this number (from 1) and every later one fail with the
  // reason; each is recorded as "failed: " and the event.
  std::optional<std::size_t> failEvent;
  std::string failReason = "hid-send-timeout";
  hid::Reason finishReason;
  // A stop signal is raised after the event, or in the pause, of this number
  // (from 1); a test that sets either opens a stop window around the command.
  std::optional<std::size_t> stopAfterEvent, stopInPause;

 private:
  static RecordingTransport*& current() {
    static RecordingTransport* transport = nullptr;
    return transport;
  }
  static void recordPause(std::uint32_t microseconds) {
    RecordingTransport& self = *current();
    self.log.push_back("pause " + std::to_string(microseconds));
    if (self.stopInPause && ++self.pauses == *self.stopInPause) raise(SIGTERM);
  }
  hid::Reason event(const std::string& text) {
    ++events;
    if (failEvent && events >= *failEvent) {
      log.push_back("failed: " + text);
      return hid::Reason(failReason);
    }
    log.push_back(text);
    if (stopAfterEvent && events == *stopAfterEvent) raise(SIGTERM);
    return hid::Reason();
  }

  std::size_t events = 0, pauses = 0;
};

}  // namespace glimra::input
