#include "cli/commands.h"

#include <cmath>
#include <optional>

#include "cli/numbers.h"
#include "input/input.h"

namespace glimra::cli {
namespace {

const Refusal USAGE{""};

// The repeat count of tap: 1 without a fifth number; otherwise the number
// truncated toward zero, and 1 below 2. A count that can't be truncated into
// 64 bits (NaN, an infinity, beyond ±2^63) is refused before anything is sent.
std::optional<std::int64_t> tapCount(const std::vector<double>& nums) {
  if (nums.size() < 5) return 1;
  double n = nums[4];
  if (!(n >= -0x1p63 && n < 0x1p63)) return std::nullopt;
  auto count = static_cast<std::int64_t>(n);
  return count < 2 ? 1 : count;
}

std::variant<Command, Refusal> tap(const std::vector<double>& nums) {
  if (nums.size() < 4) return USAGE;
  std::optional<std::int64_t> count = tapCount(nums);
  if (!count) return Refusal{"invalid-count"};
  return Tap{nums[0], nums[1], nums[2], nums[3], *count};
}

std::variant<Command, Refusal> swipe(const std::vector<double>& nums) {
  if (nums.size() < 6) return USAGE;
  double ms = nums.size() >= 7 ? nums[6] : 300.0;
  // A duration without a step count or an interval is refused before the
  // transport is opened, so that no press is left without its release.
  if (!input::swipeTiming(ms)) return Refusal{"invalid-duration"};
  return Swipe{nums[0], nums[1], nums[2], nums[3], nums[4], nums[5], ms};
}

std::variant<Command, Refusal> key(const std::vector<std::string>& words) {
  std::vector<std::string> keys(words.begin() + 1, words.end());
  auto chord = keys.empty() ? std::nullopt : keyboard::resolveChord(keys);
  if (!chord) {
    // The arguments as read, joined by spaces.
    Refusal refused = Refusal{"unknown-key "};
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) refused.reason += ' ';
      refused.reason += keys[i];
    }
    return refused;
  }
  return Key{*chord};
}

std::variant<Command, Refusal> sleep(const std::vector<double>& nums) {
  if (nums.empty() || !std::isfinite(nums[0]) || nums[0] < 0) return USAGE;
  return Sleep{nums[0]};
}

}  // namespace

std::variant<Command, Refusal> parseCommand(const std::vector<std::string>& words, bool inBatch) {
  if (words.empty()) return USAGE;
  const std::string& word = words[0];
  std::vector<double> nums = numbers(words, 1);
  if (word == "probe") return Probe{};
  if (word == "tap") return tap(nums);
  if (word == "swipe") return swipe(nums);
  if (word == "text") {
    if (words.size() < 2) return USAGE;
    return Text{words[1]};
  }
  if (word == "key") return key(words);
  if (word == "axtree") return Axtree{};
  if (word == "sleep" && inBatch) return sleep(nums);
  return Refusal{"", true};
}

hid::Reason sendInput(const Command& command, hid::Transport& transport) {
  if (const auto* c = std::get_if<Tap>(&command)) return input::tap(transport, c->x, c->y, c->w, c->h, c->count);
  if (const auto* c = std::get_if<Swipe>(&command)) {
    return input::swipe(transport, c->x1, c->y1, c->x2, c->y2, c->w, c->h, c->ms);
  }
  if (const auto* c = std::get_if<Text>(&command)) return input::typeText(transport, c->text);
  if (const auto* c = std::get_if<Key>(&command)) return input::keyChord(transport, c->chord.usage, c->chord.modifiers);
  return hid::Reason();
}

}  // namespace glimra::cli
