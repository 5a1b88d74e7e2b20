#include "cli/entry.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "accessibility/capture.h"
#include "cli/discovery.h"
#include "cli/fail.h"
#include "cli/numbers.h"
#include "hid/hid.h"
#include "keyboard/chord.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/objc.h"
#include "text/utf8.h"

namespace glimra::cli {
namespace {

constexpr std::string_view USAGE = "usage: glimra probe|tap|swipe|text|key|axtree ...\n";
constexpr unsigned TAP_GAP_MICROSECONDS = 120000;

// From the first message of an input command to its end, a stop signal
// (Ctrl-C, a harness's SIGTERM, a closed terminal) lets the command release
// what it holds before it ends. Everywhere else the signals keep their
// default action: nothing is held there.
using StopWindow = platform::interrupt::StopWindow;

[[noreturn]] void usageError() { exitWith(EXIT_USAGE); }

void writeOutput(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// The repeat count of tap: 1 without a fifth number; otherwise the number
// truncated toward zero, and 1 below 2. A count that can't be truncated into
// 64 bits (NaN, an infinity, beyond ±2^63) is refused before anything is sent.
std::int64_t tapCount(const std::vector<double>& nums) {
  if (nums.size() < 5) return 1;
  double n = nums[4];
  if (!(n >= -0x1p63 && n < 0x1p63)) {
    writeError("glimra: invalid-count\n");
    usageError();
  }
  auto count = static_cast<std::int64_t>(n);
  return count < 2 ? 1 : count;
}

int probe(const Discovery& found) {
  { hid::HID hid(found.device.get(), found.developerDir); }
  writeOutput("ok");
  return 0;
}

int tap(const Discovery& found, const std::vector<double>& nums) {
  if (nums.size() < 4) usageError();
  std::int64_t count = tapCount(nums);
  hid::HID hid(found.device.get(), found.developerDir);
  StopWindow window;
  for (std::int64_t i = 0; i < count; ++i) {
    if (i > 0) platform::clock::sleepMicroseconds(TAP_GAP_MICROSECONDS);
    hid.tap(nums[0], nums[1], nums[2], nums[3]);
  }
  return 0;
}

int swipe(const Discovery& found, const std::vector<double>& nums) {
  if (nums.size() < 6) usageError();
  double ms = nums.size() >= 7 ? nums[6] : 300.0;
  // A duration without a step count or an interval is refused before the
  // client is opened, so that no press is left without its release.
  if (!hid::swipeTiming(ms)) {
    writeError("glimra: invalid-duration\n");
    usageError();
  }
  hid::HID hid(found.device.get(), found.developerDir);
  StopWindow window;
  hid.swipe(nums[0], nums[1], nums[2], nums[3], nums[4], nums[5], ms);
  return 0;
}

int text(const Discovery& found, const std::vector<std::string>& args) {
  if (args.size() < 3) usageError();
  hid::HID hid(found.device.get(), found.developerDir);
  StopWindow window;
  hid.typeText(args[2]);
  return 0;
}

int key(const Discovery& found, const std::vector<std::string>& args) {
  std::vector<std::string> words(args.begin() + std::min<std::size_t>(2, args.size()), args.end());
  auto chord = words.empty() ? std::nullopt : keyboard::resolveChord(words);
  if (!chord) {
    std::string line = "glimra: unknown-key ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) line += ' ';
      line += words[i];
    }
    line += '\n';
    writeError(line);
    usageError();
  }
  hid::HID hid(found.device.get(), found.developerDir);
  StopWindow window;
  hid.keyChord(chord->usage, chord->modifiers);
  return 0;
}

int axtree(const Discovery& found) {
  writeOutput(accessibility::accessibilityTreeJSON(found.device.get()));
  return 0;
}

}  // namespace

int run(int argc, const char* const* argv) {
  platform::objc::AutoreleasePool pool;
  Discovery found = discover();

  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(text::repairUtf8(argv[i]));
  if (args.size() < 2) {
    writeError(USAGE);
    usageError();
  }
  std::vector<double> nums = numbers(args);

  const std::string& command = args[1];
  if (command == "probe") return probe(found);
  if (command == "tap") return tap(found, nums);
  if (command == "swipe") return swipe(found, nums);
  if (command == "text") return text(found, args);
  if (command == "key") return key(found, args);
  if (command == "axtree") return axtree(found);
  usageError();
}

}  // namespace glimra::cli
