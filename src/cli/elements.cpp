/*
 * Turns element queries into either a line to print or a reason for failure, working on a tree
 * obtained through the caller's capture function. Each capture is checked for usability before its
 * root is dereferenced, then searched, and the matches are formatted. One path captures once,
 * another repeats until a condition or deadline is met, and the tap path only computes a tap,
 * which the caller sends before printing the line. No state is kept between calls.
 */
#include "cli/elements.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "accessibility/query.h"
#include "cli/pause.h"
#include "platform/interrupt.h"

namespace glimra::cli {
namespace {

namespace ax = accessibility;
using Clock = std::chrono::steady_clock;

hid::Reason captureFailed(const std::string& reason) { return hid::Reason("capture-failed: " + reason); }

Answer failure(hid::Reason reason) { return Answer{"", std::move(reason)}; }

Answer find(const Capture& capture, const Find& command) {
  ax::AXTree tree = capture();
  if (auto reason = ax::unusable(tree)) return failure(captureFailed(*reason));
  return Answer{ax::emitMatches(ax::find(*tree.root, command.query)), {}};
}

Answer at(const Capture& capture, const At& command) {
  ax::AXTree tree = capture();
  if (auto reason = ax::unusable(tree)) return failure(captureFailed(*reason));
  std::optional<ax::Match> under = ax::elementAt(*tree.root, command.x, command.y);
  if (!under) return failure(hid::Reason("no-such-element"));
  return Answer{ax::emitMatch(*under), {}};
}

// Captures until the query is met (with gone: until nothing matches). Every
// capture that starts before the time-out is judged; a failed one meets
// neither. The time-out is reported once it has passed, so a caller's
// "waited S seconds" holds.
Answer wait(const Capture& capture, const Wait& command) {
  using Microseconds = std::chrono::microseconds;
  // At most a year: beyond that the clock's arithmetic could overflow, and
  // no caller waits that long.
  double seconds = std::min(command.timeoutSeconds, 365 * 86400.0);
  // Fixed before the first capture, so time spent capturing counts against the time-out.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const Clock::duration interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(WAIT_INTERVAL_SECONDS));
  for (;;) {
    ax::AXTree tree = capture();
    std::optional<std::string> reason = ax::unusable(tree);
    if (!reason) {
      std::vector<ax::Match> found = ax::find(*tree.root, command.query);
      // Without gone this needs at least one match; with gone it needs none, and the line is then
      // built from an empty list.
      if (found.empty() == command.gone) return Answer{ax::emitMatches(found), {}};
    }
    // Checked after the match, so a condition met by this capture wins over a stop recorded during
    // it.
    if (platform::interrupt::stopRequested()) return failure(hid::Reason("input-interrupted"));
    Clock::duration left = deadline - Clock::now();
    // With 250 ms left this pauses 100 ms and captures again; with 30 ms left it pauses 30 ms and
    // then reports the time-out. A deadline already passed gives zero, and rounding up keeps the
    // pause from ending early.
    Clock::duration pause = std::clamp(left, Clock::duration::zero(), interval);
    pauseFor(static_cast<std::uint64_t>(std::chrono::ceil<Microseconds>(pause).count()));
    if (platform::interrupt::stopRequested()) return failure(hid::Reason("input-interrupted"));
    if (left <= interval) {
      // Only the last capture decides the reason: an earlier failure is forgotten once a later
      // capture is usable.
      return failure(reason ? captureFailed(*reason) : hid::Reason("wait-timed-out"));
    }
  }
}

}  // namespace

bool isElementCommand(const Command& command) {
  return std::holds_alternative<Find>(command) || std::holds_alternative<At>(command) ||
         std::holds_alternative<Wait>(command) || std::holds_alternative<TapOn>(command);
}

std::optional<Answer> answerElementCommand(const Capture& capture, const Command& command) {
  if (const auto* c = std::get_if<Find>(&command)) return find(capture, *c);
  if (const auto* c = std::get_if<At>(&command)) return at(capture, *c);
  if (const auto* c = std::get_if<Wait>(&command)) return wait(capture, *c);
  // An empty result also covers tap-on, which goes through planTapOn instead.
  return std::nullopt;
}

TapPlan planTapOn(const Capture& capture, const TapOn& command) {
  ax::AXTree tree = capture();
  if (auto reason = ax::unusable(tree)) return {{}, failure(captureFailed(*reason))};
  std::vector<ax::Match> found = ax::find(*tree.root, command.query);
  if (found.empty()) return {{}, failure(hid::Reason("no-such-element"))};
  if (found.size() > 1) return {{}, failure(hid::Reason("ambiguous-element " + std::to_string(found.size())))};

  const std::vector<double>& f = found[0].node->frame;
  if (f.size() != 4 || tree.screen.size() != 2) return {{}, failure(hid::Reason("element-off-screen"))};
  double w = tree.screen[0], h = tree.screen[1];
  double cx = f[0] + f[2] / 2, cy = f[1] + f[3] / 2;
  // The far edges are excluded: on a screen 400 wide, a centre at x = 400 is refused. A NaN fails
  // these comparisons and is refused too.
  bool onScreen = f[2] > 0 && f[3] > 0 && w > 0 && h > 0 && cx >= 0 && cx < w && cy >= 0 && cy < h;
  if (!onScreen) return {{}, failure(hid::Reason("element-off-screen"))};
  return {Tap{cx, cy, w, h, command.count}, Answer{ax::emitMatch(found[0]), {}}};
}

}  // namespace glimra::cli
