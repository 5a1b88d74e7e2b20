#include "cli/entry.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/capture.h"
#include "cli/discovery.h"
#include "cli/fail.h"
#include "cli/numbers.h"
#include "hid/choice.h"
#include "input/input.h"
#include "keyboard/chord.h"
#include "platform/interrupt.h"
#include "platform/objc.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace glimra::cli {
namespace {

constexpr std::string_view USAGE = "usage: glimra probe|tap|swipe|text|key|axtree ...\n";

// From the first message of an input command to its end, a stop signal
// (Ctrl-C, a harness's SIGTERM, a closed terminal) lets the command release
// what it holds before it ends. Everywhere else the signals keep their
// default action: nothing is held there.
using StopWindow = platform::interrupt::StopWindow;

[[noreturn]] void usageError() { exitWith(EXIT_USAGE); }

// The one place where a reason from below becomes a diagnostic and status 3.
void failOn(const hid::Reason& reason) {
  if (reason) fail(reason.text());
}

// Where the command's input goes: the device, and the transport GLIMRA_HID
// chose.
struct Target {
  const Discovery& found;
  hid::TransportChoice choice;
};

std::unique_ptr<hid::Transport> openTransport(const Target& target) {
  hid::Opened<hid::Transport> opened =
      hid::openTransport(target.choice, target.found.device.get(), target.found.developerDir);
  failOn(opened.reason);
  return std::move(opened.value);
}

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

int probe(const Target& target) {
  {
    std::unique_ptr<hid::Transport> transport = openTransport(target);
    failOn(transport->finish());
  }
  writeOutput("ok");
  return 0;
}

int tap(const Target& target, const std::vector<double>& nums) {
  if (nums.size() < 4) usageError();
  std::int64_t count = tapCount(nums);
  std::unique_ptr<hid::Transport> transport = openTransport(target);
  StopWindow window;
  failOn(input::tap(*transport, nums[0], nums[1], nums[2], nums[3], count));
  return 0;
}

int swipe(const Target& target, const std::vector<double>& nums) {
  if (nums.size() < 6) usageError();
  double ms = nums.size() >= 7 ? nums[6] : 300.0;
  // A duration without a step count or an interval is refused before the
  // transport is opened, so that no press is left without its release.
  if (!input::swipeTiming(ms)) {
    writeError("glimra: invalid-duration\n");
    usageError();
  }
  std::unique_ptr<hid::Transport> transport = openTransport(target);
  StopWindow window;
  failOn(input::swipe(*transport, nums[0], nums[1], nums[2], nums[3], nums[4], nums[5], ms));
  return 0;
}

int text(const Target& target, const std::vector<std::string>& args) {
  if (args.size() < 3) usageError();
  std::unique_ptr<hid::Transport> transport = openTransport(target);
  StopWindow window;
  failOn(input::typeText(*transport, args[2]));
  return 0;
}

int key(const Target& target, const std::vector<std::string>& args) {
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
  std::unique_ptr<hid::Transport> transport = openTransport(target);
  StopWindow window;
  failOn(input::keyChord(*transport, chord->usage, chord->modifiers));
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
  // Read for every command, before the arguments: a wrong value is found
  // even by a call that sends nothing.
  std::optional<hid::TransportChoice> choice =
      hid::transportChoice(platform::process::environment(hid::TRANSPORT_VARIABLE));
  if (!choice) fail("unknown-hid-transport");
  const Target target{found, *choice};

  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(text::repairUtf8(argv[i]));
  if (args.size() < 2) {
    writeError(USAGE);
    usageError();
  }
  std::vector<double> nums = numbers(args);

  const std::string& command = args[1];
  if (command == "probe") return probe(target);
  if (command == "tap") return tap(target, nums);
  if (command == "swipe") return swipe(target, nums);
  if (command == "text") return text(target, args);
  if (command == "key") return key(target, args);
  if (command == "axtree") return axtree(found);
  usageError();
}

}  // namespace glimra::cli
