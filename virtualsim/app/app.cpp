// The virtual app (virtualsim/app.h) and its entry for the virtual
// CoreSimulator (virtualsim/virtual_app.h).

#include "virtualsim/app.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "keyboard/keymap.h"
#include "virtualsim/virtual_app.h"

namespace glimra::virtualsim::app {
namespace {

constexpr const char* CHILDREN = "accessibilityChildren";
constexpr const char* FRAME = "accessibilityFrame";
constexpr const char* VALUE = "accessibilityValue";
constexpr const char* ENABLED = "isAccessibilityEnabled";

// What a capture takes of the tree (the tool's depth and child limits), so
// that the element under a point is one that the tree shows.
constexpr std::size_t DEPTH_LIMIT = 40;
// A node at depth 40 is still tested by walk, but its children are not, and children from index
// 200 on are skipped.
constexpr std::size_t CHILD_CAP = 200;

constexpr std::uint32_t BACKSPACE = 0x2A;
// Both ends belong to the range. A key press inside it goes into held_ and types nothing itself.
constexpr std::uint32_t FIRST_MODIFIER = 0xE0, LAST_MODIFIER = 0xE7;
constexpr std::uint32_t LEFT_SHIFT = 0xE1, RIGHT_SHIFT = 0xE5;

// JSON has no infinity or NaN, so those three arrive as texts. Any other value gives nullopt,
// which makes frameOf discard the whole frame.
std::optional<double> frameNumber(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "inf") return HUGE_VAL;
    if (s == "-inf") return -HUGE_VAL;
    if (s == "nan") return std::nan("");
  }
  return std::nullopt;
}

// Null stands for both "not an object" and "no such key", so callers need one test. The pointer
// leads into node and lasts only while node is unchanged.
const Json* member(const Json& node, const char* key) {
  if (!node.is_object()) return nullptr;
  auto found = node.find(key);
  return found == node.end() ? nullptr : &*found;
}

const Json* childrenOf(const Json& node) {
  const Json* children = member(node, CHILDREN);
  return children != nullptr && children->is_array() ? children : nullptr;
}

// As the capture reads "isAccessibilityEnabled": false, or a number that is
// exactly 0, disables; anything else leaves the element enabled.
bool enabled(const Json& node) {
  const Json* v = member(node, ENABLED);
  if (v == nullptr) return true;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  return true;
}

// Visits a node before its children and lets each later hit overwrite found, so a child wins over
// its parent and a later sibling over an earlier one: if the root and its children 0 and 1 all
// contain the point, the result is {1}. Children are searched even when the parent's frame misses
// the point. path is shared by the whole recursion, so each push needs its pop.
void walk(const Json& node, std::size_t depth, Path& path, double px, double py, std::optional<Path>& found) {
  if (contains(frameOf(node), px, py)) found = path;
  const Json* children = depth < DEPTH_LIMIT ? childrenOf(node) : nullptr;
  if (children == nullptr) return;
  std::size_t n = std::min(children->size(), CHILD_CAP);
  for (std::size_t i = 0; i < n; ++i) {
    path.push_back(i);
    walk((*children)[i], depth + 1, path, px, py, found);
    path.pop_back();
  }
}

// Follows child indexes from the root; an empty path is the root itself. Null means that the path
// does not fit this tree. The result is mutable because typing writes into the node.
Json* nodeAt(Json& root, const Path& path) {
  Json* node = &root;
  for (std::size_t i : path) {
    if (!node->is_object()) return nullptr;
    auto children = node->find(CHILDREN);
    if (children == node->end() || !children->is_array() || i >= children->size()) return nullptr;
    node = &(*children)[i];
  }
  return node;
}

// "root/0/3", as the device's ax.log names a path.
std::string pathText(const std::string& prefix, std::size_t index) { return prefix + "/" + std::to_string(index); }

// The replace handler keeps dump from throwing when a name holds invalid UTF-8.
std::string quoted(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

// The tool's US key map read backwards: the character each key types,
// unshifted and under Shift. Printable ASCII only: Return and Tab type
// nothing into a field.
const std::map<std::pair<std::uint32_t, bool>, char>& characters() {
  static const auto* table = [] {
    auto* t = new std::map<std::pair<std::uint32_t, bool>, char>;
    for (char32_t c = U' '; c <= U'~'; ++c) {
      // Characters without a key are skipped, and emplace keeps the first character if two share a
      // key and a level.
      if (auto key = keyboard::usbUsage(c)) t->emplace(std::make_pair(std::uint32_t(key->usage), key->shift), char(c));
    }
    return t;
  }();
  return *table;
}

std::optional<char> character(std::uint32_t usage, bool shift) {
  const auto& table = characters();
  auto found = table.find({usage, shift});
  // A key with one level (the space bar) types the same under Shift.
  if (found == table.end() && shift) found = table.find({usage, false});
  if (found == table.end()) return std::nullopt;
  return found->second;
}

// The text without its last character (a whole UTF-8 sequence).
void removeLast(std::string& text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  // The loop took off the continuation bytes, so what is left to remove is the lead byte or an
  // ASCII character. For "é" (C3 A9) the loop pops A9 and this pops C3.
  if (!text.empty()) text.pop_back();
}

}  // namespace

// One missing or unreadable number gives up all four, so a frame is never half read.
Frame frameOf(const Json& node) {
  const Json* frame = member(node, FRAME);
  if (frame == nullptr || !frame->is_array() || frame->size() != 4) return {};
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = frameNumber((*frame)[i]);
    if (!n) return {};
    v[i] = *n;
  }
  return {v[0], v[1], v[2], v[3]};
}

// Left and top edges are inside, right and bottom edges outside, so touching neighbours do not
// share a point: with x 10 and width 20, 10 is in and 30 is out. A NaN makes a comparison false
// and so contains nothing.
bool contains(const Frame& frame, double px, double py) {
  return frame.width > 0 && frame.height > 0 && frame.x <= px && px < frame.x + frame.width && frame.y <= py &&
         py < frame.y + frame.height;
}

// nullopt means that no frame holds the point; an empty path means that the root was hit.
std::optional<Path> elementAt(const Json& root, double px, double py) {
  std::optional<Path> found;
  Path path;
  walk(root, 0, path, px, py, found);
  return found;
}

std::vector<Input> landedInput(const std::vector<LoggedMessage>& legacy, const std::vector<DtuhidEntry>& daemon) {
  std::vector<Input> out;
  // Whether the legacy finger is down, followed in log order, before the sort below.
  bool down = false;
  for (const LoggedMessage& m : legacy) {
    Input in;
    in.nanoseconds = m.nanoseconds;
    if (m.isTouch() && (m.touchDirection() == DOWN || m.touchDirection() == UP)) {
      bool press = m.touchDirection() == DOWN;
      // A legacy touch is read as down or up only, so a repeated down is a move: DOWN, DOWN, UP
      // becomes TOUCH_DOWN, TOUCH_MOVE, TOUCH_UP.
      in.kind = press ? (down ? Input::Kind::TOUCH_MOVE : Input::Kind::TOUCH_DOWN) : Input::Kind::TOUCH_UP;
      down = press;
      in.x = m.x();
      in.y = m.y();
    } else if (m.isKey() && (m.keyDirection() == DOWN || m.keyDirection() == UP)) {
      in.kind = m.keyDirection() == DOWN ? Input::Kind::KEY_DOWN : Input::Kind::KEY_UP;
      in.usage = m.usage();
    } else {
      continue;
    }
    out.push_back(in);
  }
  // Marks where the daemon's entries begin; the sorts and the merge below need this boundary.
  std::size_t legacyCount = out.size();
  for (const DtuhidEntry& e : daemon) {
    // Probes, rejected and dropped messages are in the log too, but did not reach the app.
    if (e.outcome != "handled") continue;
    Input in;
    in.nanoseconds = e.nanoseconds;
    DtuhidKind kind = kindOf(e);
    // The bound keeps eventType within the three phases. The dereferences rely on kindOf having
    // matched the entry's fields to its kind.
    if (kind == DtuhidKind::TOUCH && *e.eventType <= 2) {
      const Input::Kind phases[] = {Input::Kind::TOUCH_DOWN, Input::Kind::TOUCH_MOVE, Input::Kind::TOUCH_UP};
      in.kind = phases[*e.eventType];
      in.x = *e.x;
      in.y = *e.y;
    } else if (kind == DtuhidKind::KEY && (*e.state == 1 || *e.state == 2) && *e.usageCode <= UINT32_MAX) {
      in.kind = *e.state == 1 ? Input::Kind::KEY_DOWN : Input::Kind::KEY_UP;
      in.usage = std::uint32_t(*e.usageCode);
    } else {
      continue;
    }
    out.push_back(in);
  }
  // Each log in the order of its send times (the daemon writes a line when
  // its outcome is known), then the two merged; a stable sort keeps the
  // legacy message first on a tie.
  auto byTime = [](const Input& a, const Input& b) { return a.nanoseconds < b.nanoseconds; };
  std::stable_sort(out.begin(), out.begin() + std::ptrdiff_t(legacyCount), byTime);
  std::stable_sort(out.begin() + std::ptrdiff_t(legacyCount), out.end(), byTime);
  std::inplace_merge(out.begin(), out.begin() + std::ptrdiff_t(legacyCount), out.end(), byTime);
  return out;
}

std::vector<Input> landedInput(const std::string& deviceDir) { return landedInput(hidLog(deviceDir), dtuhidLog(deviceDir)); }

// Problems are collected in errors_, not thrown. Without a valid start, screen_ stays empty and
// frontmost returns null; a wrong "goesTo" is recorded but does not stop the app from starting.
App::App(Json config) {
  if (!config.is_object()) {
    errors_.push_back("\"app\" is not an object");
    return;
  }
  auto screens = config.find("screens");
  if (screens == config.end() || !screens->is_object()) {
    errors_.push_back("\"screens\" is not an object");
    return;
  }
  screens_ = std::move(*screens);
  // check looks names up in screens_, so the move above has to come first.
  for (const auto& [name, root] : screens_.items()) check(root, name, "root");
  auto start = config.find("start");
  if (start == config.end() || !start->is_string()) {
    errors_.push_back("\"start\" is not a screen name");
  } else if (!screens_.contains(start->get<std::string>())) {
    errors_.push_back("unknown screen " + quoted(start->get<std::string>()) + " in \"start\"");
  } else {
    screen_ = start->get<std::string>();
  }
}

// Every "goesTo" of a screen, however deep: a wrong one is reported
// whether or not anything taps it.
void App::check(const Json& node, const std::string& screen, std::string path) {
  if (const Json* goesTo = member(node, "goesTo")) {
    std::string where = " in \"goesTo\" of " + quoted(screen) + " " + path;
    if (!goesTo->is_string()) {
      errors_.push_back("not a screen name" + where);
    } else if (!screens_.contains(goesTo->get<std::string>())) {
      errors_.push_back("unknown screen " + quoted(goesTo->get<std::string>()) + where);
    }
  }
  const Json* children = childrenOf(node);
  if (children == nullptr) return;
  // Each child gets its own path text. The capture's depth and child limits do not apply here.
  for (std::size_t i = 0; i < children->size(); ++i) check((*children)[i], screen, pathText(path, i));
}

// Points into screens_, so it shows the text typed so far. Null when no start screen was accepted.
const Json* App::frontmost() const {
  if (!screen_) return nullptr;
  auto found = screens_.find(*screen_);
  return found == screens_.end() ? nullptr : &*found;
}

// Input positions are fractions of the root frame's size: x 0.5 on a root 400 wide gives px 200.
// The events must come in time order, since each one builds on the press, focus and modifiers left
// by those before.
void App::apply(const Input& input) {
  const Json* root = frontmost();
  Frame screen = root ? frameOf(*root) : Frame{};
  double px = input.x * screen.width, py = input.y * screen.height;
  switch (input.kind) {
    case Input::Kind::TOUCH_DOWN:
      pressed_ = true;
      // The target is fixed at the press and kept as a path, to be resolved again at the release.
      target_ = root ? elementAt(*root, px, py) : std::nullopt;
      break;
    // Moves change nothing: a tap is judged by its press and release points.
    case Input::Kind::TOUCH_MOVE: break;
    case Input::Kind::TOUCH_UP:
      // A release without a press before it is ignored.
      if (pressed_) release(px, py);
      pressed_ = false;
      target_.reset();
      break;
    case Input::Kind::KEY_DOWN:
      if (input.usage >= FIRST_MODIFIER && input.usage <= LAST_MODIFIER) {
        held_.insert(input.usage);
      } else {
        type(input.usage);
      }
      break;
    // Ordinary keys are not in held_, so for them this does nothing.
    case Input::Kind::KEY_UP: held_.erase(input.usage); break;
  }
}

// The release point is tested against the pressed element's own frame, without a new search, so a
// finger that slid off and came back still taps. Only the element's own enabled state counts, not
// its parents'.
void App::release(double px, double py) {
  if (!target_ || !screen_) return;
  // The lookup cannot add a screen, because screen_ is only set to names found in screens_.
  const Json* target = nodeAt(screens_[*screen_], *target_);
  if (target == nullptr || !contains(frameOf(*target), px, py) || !enabled(*target)) return;
  tap(*target_);
}

// The path must resolve on the current screen, as the result is dereferenced unchecked; release
// has made sure of that. A valid "goesTo" wins over "acceptsText".
void App::tap(const Path& path) {
  const Json& target = *nodeAt(screens_[*screen_], path);
  const Json* goesTo = member(target, "goesTo");
  if (goesTo != nullptr && goesTo->is_string() && screens_.contains(goesTo->get<std::string>())) {
    screen_ = goesTo->get<std::string>();
    // The focus is a path of indexes into the old screen and could hit an unrelated element on the
    // new one.
    focus_.reset();
    return;
  }
  const Json* acceptsText = member(target, "acceptsText");
  // Tapping an element that takes no text leaves the earlier focus in place.
  if (acceptsText != nullptr && acceptsText->is_boolean() && acceptsText->get<bool>()) focus_ = path;
}

// The object test matters to type, which looks up and writes a key on the result.
Json* App::focused() {
  if (!focus_ || !screen_) return nullptr;
  Json* node = nodeAt(screens_[*screen_], *focus_);
  return node != nullptr && node->is_object() ? node : nullptr;
}

void App::type(std::uint32_t usage) {
  bool shift = false;
  for (std::uint32_t modifier : held_) {
    // Any held modifier besides Shift turns the key press into a shortcut, which types nothing.
    if (modifier != LEFT_SHIFT && modifier != RIGHT_SHIFT) return;
    shift = true;
  }
  Json* field = focused();
  if (field == nullptr) return;
  auto current = field->find(VALUE);
  // A missing value, or one that is not a string, counts as empty text.
  std::string value = current != field->end() && current->is_string() ? current->get<std::string>() : "";
  // Backspace works with or without Shift. On an empty field it still stores an empty string, even
  // where the value was missing.
  if (usage == BACKSPACE) {
    removeLast(value);
  } else if (auto c = character(usage, shift)) {
    value += *c;
  } else {
    // A key without a character leaves the field as it was.
    return;
  }
  (*field)[VALUE] = value;
}

}  // namespace glimra::virtualsim::app

namespace {

// Each configuration error once per process: the app is replayed at every
// tree request.
void reportOnce(const char* device, const std::vector<std::string>& errors) {
  static auto* mutex = new std::mutex;
  static auto* reported = new std::set<std::string>;
  std::lock_guard<std::mutex> lock(*mutex);
  for (const std::string& error : errors) {
    std::string line = std::string("virtualsim: device ") + (device ? device : "?") + ": app: " + error + "\n";
    // The device is part of the line, so the same error is printed once for each device.
    if (reported->insert(line).second) std::fputs(line.c_str(), stderr);
  }
}

}  // namespace

// Rebuilds the app from its configuration and replays all landed input on each call, so no app
// state is kept between calls. The caller owns the returned string and frees it; null means no
// front screen or an exception.
extern "C" char* VirtualAppFrontmostJSON(const char* appJSON, const char* stateDirectory, const char* device) {
  namespace app = glimra::virtualsim::app;
  try {
    app::Json config = appJSON ? app::Json::parse(appJSON, nullptr, false) : app::Json();
    // Unparsable text becomes null, so that App reports it as not an object.
    if (config.is_discarded()) config = nullptr;
    app::App replayed(std::move(config));
    if (stateDirectory != nullptr) {
      for (const app::Input& input : app::landedInput(stateDirectory)) replayed.apply(input);
    }
    // Comes before the null return, so a configuration without a usable start is still reported.
    reportOnce(device, replayed.errors());
    const app::Json* root = replayed.frontmost();
    if (root == nullptr) return nullptr;
    return strdup(root->dump(-1, ' ', false, app::Json::error_handler_t::replace).c_str());
  } catch (...) {
    // Nothing of the library's may unwind into the Objective-C caller.
    return nullptr;
  }
}
