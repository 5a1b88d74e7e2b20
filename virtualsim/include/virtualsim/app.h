#pragma once
// The virtual app: screens of accessibility elements that answer the input
// that landed on the device. A device's "app" object in devices.json,
//
//   {"start": "NAME", "screens": {"NAME": <root element>, ...}}
//
// holds each screen's root in the form of "accessibility.frontmost", and a
// node may also carry
//
//   "goesTo": "NAME"      a tap on it shows that screen
//   "acceptsText": true   a tap on it focuses it; typed characters append
//                         to its "accessibilityValue"
//
// The app keeps no state of its own: each request for the frontmost
// element replays what landed from the start (landedInput), so every
// process, and every line of a batch, reads the same app. The virtual
// CoreSimulator reaches this through virtual_app.h; the tests use it
// directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "virtualsim/hid_log.h"

namespace glimra::virtualsim::app {

using Json = nlohmann::json;
// An element's place: the child indices from the root ({} for the root).
using Path = std::vector<std::size_t>;

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
};

// A node's "accessibilityFrame" as the tool's capture reads it: four
// numbers (or the texts "inf", "-inf", "nan"); anything else is no frame,
// [0,0,0,0].
Frame frameOf(const Json& node);

// Whether the frame holds the point: x <= px < x + w and y <= py < y + h,
// with w and h > 0.
bool contains(const Frame& frame, double px, double py);

// The element under a point, the rule of "glimra at": the last element in
// document order (the root, then each child's subtree in the children's
// order) whose frame contains the point, so a child wins over its parent
// and a later sibling, drawn above, over an earlier one. Over the elements
// a capture takes (40 levels below the root, the first 200 children of
// each). Nothing when no frame contains the point.
std::optional<Path> elementAt(const Json& root, double px, double py);

// One event that reached the app.
struct Input {
  enum class Kind { TOUCH_DOWN, TOUCH_MOVE, TOUCH_UP, KEY_DOWN, KEY_UP };
  Kind kind = Kind::TOUCH_DOWN;
  std::uint64_t nanoseconds = 0;  // at the send call
  double x = 0, y = 0;            // a touch's ratios of the screen
  std::uint32_t usage = 0;        // a key's usage (keyboard page)
};

// What landed, in the order sent: the legacy client's hid.log (a press
// repeated while down is a move) and the events that the guest HID daemon
// handled (nothing dropped or rejected, no probe), merged by their send
// times; on equal times the legacy message first. hid-shadowed.log holds
// what the guest no longer listened to, and is never read.
std::vector<Input> landedInput(const std::vector<LoggedMessage>& legacy, const std::vector<DtuhidEntry>& daemon);
// The same from the logs of the device whose folder this is.
std::vector<Input> landedInput(const std::string& deviceDir);

// The app, replayed one event at a time.
//
// A touch's point is its ratios times the current screen's root frame size.
// Its target is the element under the point of its press (elementAt); the
// tap counts when the release lands inside the target's frame and the
// target is enabled. Then a "goesTo" naming a screen shows it (the focus
// goes), else an "acceptsText" node takes the focus; a tap anywhere else
// leaves the focus where it is.
//
// A key pressed with no modifier, or with Shift only, types the character
// that the tool's US key map gives that key (the shifted one under Shift)
// into the focused node; Backspace removes its last character. A key
// pressed while another modifier is held does nothing. Values typed on a
// screen stay with it when the app goes to another.
class App {
 public:
  // The device's "app" object. Its errors (no screens, an unknown screen in
  // "start" or in a "goesTo") are in errors(): an unknown "goesTo" is
  // ignored, so the screen stays; without a start screen nothing shows.
  explicit App(Json config);

  void apply(const Input& input);

  // The current screen's root, or null when no screen shows.
  const Json* frontmost() const;
  // The current screen's name, "" when none shows.
  std::string screen() const { return screen_.value_or(""); }
  // The configuration errors, each once, in the order found.
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void check(const Json& node, const std::string& screen, std::string path);
  void release(double px, double py);
  void tap(const Path& target);
  void type(std::uint32_t usage);
  Json* focused();

  Json screens_ = Json::object();
  std::optional<std::string> screen_;
  bool pressed_ = false;
  std::optional<Path> target_;  // of the press, on the current screen
  std::optional<Path> focus_;   // on the current screen
  std::set<std::uint32_t> held_;  // modifiers down
  std::vector<std::string> errors_;
};

}  // namespace glimra::virtualsim::app
