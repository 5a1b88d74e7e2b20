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
std::optional<std::int64_t> tapCount(double n) {
  if (!(n >= -0x1p63 && n < 0x1p63)) return std::nullopt;
  auto count = static_cast<std::int64_t>(n);
  return count < 2 ? 1 : count;
}

std::variant<Command, Refusal> tap(const std::vector<double>& nums) {
  if (nums.size() < 4) return USAGE;
  std::optional<std::int64_t> count = nums.size() < 5 ? 1 : tapCount(nums[4]);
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

// The element commands' words after the command word: their own option
// words (count=N for tap-on, timeout=S and gone for wait) taken out
// wherever they stand, the rest read as the query. Any refusal names the
// word as given.
std::variant<Command, Refusal> element(const std::string& word, const std::vector<std::string>& words) {
  bool tapOn = word == "tap-on", wait = word == "wait";
  auto invalid = [](const std::string& w) { return Refusal{"invalid-query " + w}; };
  std::optional<std::int64_t> count;
  std::optional<double> timeout;
  bool gone = false;
  std::vector<std::string> rest;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (tapOn && w.rfind("count=", 0) == 0) {
      std::optional<double> n = parseNumber(w.substr(6));
      std::optional<std::int64_t> truncated = n ? tapCount(*n) : std::nullopt;
      if (count || !truncated) return invalid(w);
      count = truncated;
    } else if (wait && w.rfind("timeout=", 0) == 0) {
      std::optional<double> s = parseNumber(w.substr(8));
      if (timeout || !s || !std::isfinite(*s) || *s < 0) return invalid(w);
      timeout = s;
    } else if (wait && w == "gone") {
      if (gone) return invalid(w);
      gone = true;
    } else {
      rest.push_back(w);
    }
  }
  std::variant<accessibility::Query, accessibility::QueryError> read = accessibility::parseQuery(rest);
  if (const auto* e = std::get_if<accessibility::QueryError>(&read)) return invalid(e->word);
  accessibility::Query& query = std::get<accessibility::Query>(read);
  if (wait) return Wait{std::move(query), timeout.value_or(DEFAULT_WAIT_SECONDS), gone};
  if (!tapOn) return Find{std::move(query)};
  // A tap on every element at once is never what was meant: tap-on needs
  // at least one criterion or an index.
  if (query.criteria.empty() && !query.index) return USAGE;
  return TapOn{std::move(query), count.value_or(1)};
}

std::variant<Command, Refusal> at(const std::vector<std::string>& words) {
  if (words.size() != 3) return USAGE;
  std::optional<double> x = parseNumber(words[1]), y = parseNumber(words[2]);
  if (!x || !y) return USAGE;
  return At{*x, *y};
}

bool accepted(const std::string& word, bool inBatch) {
  for (const CommandWord& known : COMMAND_WORDS) {
    if (known.word == word) return known.where == Where::Both || (known.where == Where::BatchLine) == inBatch;
  }
  return false;
}

}  // namespace

std::variant<Command, Refusal> parseCommand(const std::vector<std::string>& words, bool inBatch) {
  if (words.empty()) return USAGE;
  const std::string& word = words[0];
  if (!accepted(word, inBatch)) return USAGE;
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
  if (word == "sleep") return sleep(nums);
  if (word == "find" || word == "tap-on" || word == "wait") return element(word, words);
  if (word == "at") return at(words);
  return USAGE;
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
