#pragma once
// find, at, wait and tap-on: the capture, the match and the answer line, as
// a single call and a batch both run them. Nothing here opens the input
// channel: tap-on's tap is handed back to be sent.

#include <functional>
#include <optional>
#include <string>

#include "accessibility/tree.h"
#include "cli/commands.h"
#include "hid/reason.h"

namespace glimra::cli {

// One capture of the frontmost application's tree.
using Capture = std::function<accessibility::AXTree()>;

// The line a command prints, or the reason it failed (status 3):
// "no-such-element", "capture-failed: no-root-element", "wait-timed-out",
// "input-interrupted".
struct Answer {
  std::string line;
  hid::Reason failed;
};

// find, at, wait or tap-on.
bool isElementCommand(const Command& command);

// The answer of find, at or wait; nothing for any other command. wait
// pauses through the clock and ends at once, "input-interrupted", once a
// stop signal is recorded in the open stop window.
std::optional<Answer> answerElementCommand(const Capture& capture, const Command& command);

// tap-on up to its tap: the tap to send (the centre of the one match, in
// the captured screen's space) and the line to print once it was sent, or
// the reason nothing is to be sent.
struct TapPlan {
  Tap tap{};
  Answer answer;
};
TapPlan planTapOn(const Capture& capture, const TapOn& command);

// The pause between the end of one of wait's captures and the start of the
// next.
inline constexpr double WAIT_INTERVAL_SECONDS = 0.1;

}  // namespace glimra::cli
