#include "cli/entry.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accessibility/capture.h"
#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/discovery.h"
#include "cli/elements.h"
#include "cli/fail.h"
#include "hid/choice.h"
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

// The one place where a reason from below becomes a diagnostic and status 3.
void failOn(const hid::Reason& reason) {
  if (reason) fail(reason.text());
}

void writeOutput(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// One command, then the end of the process.
int runOne(const Discovery& found, hid::TransportChoice choice, const std::vector<std::string>& words) {
  std::variant<Command, Refusal> parsed = parseCommand(words, false);
  if (const auto* refused = std::get_if<Refusal>(&parsed)) {
    if (!refused->reason.empty()) writeError("glimra: " + refused->reason + "\n");
    exitWith(EXIT_USAGE);
  }
  const Command& command = std::get<Command>(parsed);
  if (std::holds_alternative<Axtree>(command)) {
    writeOutput(accessibility::accessibilityTreeJSON(found.device.get()));
    return 0;
  }
  Capture capture = [&found] { return accessibility::captureTree(found.device.get()); };
  if (std::holds_alternative<Wait>(command)) {
    // A stop while waiting ends the wait with its own reason, not by the
    // signal: the caller learns that the element was not seen.
    StopWindow window;
    Answer answered = *answerElementCommand(capture, command);
    failOn(answered.failed);
    writeOutput(answered.line);
    return 0;
  }
  if (std::optional<Answer> answered = answerElementCommand(capture, command)) {
    failOn(answered->failed);
    writeOutput(answered->line);
    return 0;
  }
  // The tap of tap-on is decided before the channel is opened: a refusal
  // opens nothing (on the CoreDevice channel opening starts the daemon).
  std::optional<TapPlan> plan;
  if (const auto* tapOn = std::get_if<TapOn>(&command)) {
    plan = planTapOn(capture, *tapOn);
    failOn(plan->answer.failed);
  }

  hid::Opened<hid::Transport> opened = hid::openTransport(choice, found.device.get(), found.developerDir);
  failOn(opened.reason);
  if (std::holds_alternative<Probe>(command)) {
    failOn(opened.value->finish());
    opened.value.reset();
    writeOutput("ok");
    return 0;
  }
  StopWindow window;
  if (plan) {
    failOn(sendInput(plan->tap, *opened.value));
    writeOutput(plan->answer.line);
    return 0;
  }
  failOn(sendInput(command, *opened.value));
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

  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.push_back(text::repairUtf8(argv[i]));
  if (words.empty()) {
    writeError(USAGE);
    exitWith(EXIT_USAGE);
  }
  // Arguments after batch are ignored, as after probe.
  if (words[0] == BATCH_WORD) return runBatch(found, *choice);
  return runOne(found, *choice, words);
}

}  // namespace glimra::cli
