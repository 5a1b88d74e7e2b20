#include "cli/batch.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accessibility/capture.h"
#include "cli/batch_line.h"
#include "cli/commands.h"
#include "cli/elements.h"
#include "cli/fail.h"
#include "cli/pause.h"
#include "hid/coredevice.h"
#include "hid/session.h"
#include "platform/input.h"
#include "platform/interrupt.h"
#include "platform/objc.h"
#include "text/utf8.h"

namespace glimra::cli {
namespace {

using platform::input::InputLine;
using Clock = std::chrono::steady_clock;

constexpr std::string_view INTERRUPTED = "input-interrupted";

std::string lineDiagnostic(std::uint64_t line, std::string_view reason) {
  return "glimra: line " + std::to_string(line) + ": " + std::string(reason) + "\n";
}

// One answer, flushed at once: a caller that reads it knows the line's work
// is done. False when it could not be written whole.
bool answer(std::string_view text) {
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fputc('\n', stdout) != EOF;
  return std::fflush(stdout) == 0 && written;
}

class Batch {
 public:
  Batch(const Discovery& found, hid::TransportChoice choice)
      : found_(found), session_(choice, found.device.get(), found.developerDir) {}

  int run() {
    platform::input::LineReader reader(BATCH_LINE_LIMIT);
    // From the first read to the end: a stop signal while a line runs lets
    // it release what it holds; while the batch waits, it ends it at once.
    platform::interrupt::StopWindow window;
    for (;;) {
      Clock::time_point waitStarted = Clock::now();
      InputLine input = reader.next();
      idle_ = std::chrono::duration<double>(Clock::now() - waitStarted).count() > hid::IDLE_RECHECK_SECONDS;
      switch (input.kind) {
        case InputLine::Kind::End:
          // Failures of the drain belong to no line.
          if (hid::Reason failed = session_.close()) fail(failed.text());
          return 0;
        case InputLine::Kind::Stopped:
          endInterrupted(false);
        case InputLine::Kind::ReadError:
          end(lineDiagnostic(line_ + 1, "input-read-error"), EXIT_UNAVAILABLE);
        case InputLine::Kind::TooLong:
          end(lineDiagnostic(line_ + 1, "usage"), EXIT_USAGE);
        case InputLine::Kind::Line:
          break;
      }
      ++line_;
      // What a line's work autoreleases goes with that line.
      platform::objc::AutoreleasePool pool;
      runLine(input.text);
    }
  }

 private:
  void runLine(std::string_view text) {
    BatchLine split = splitBatchLine(text);
    if (split.kind == BatchLine::Kind::Skip) return;
    if (split.kind == BatchLine::Kind::Usage) end(lineDiagnostic(line_, "usage"), EXIT_USAGE);
    std::vector<std::string> words;
    for (const std::string& word : split.words) words.push_back(text::repairUtf8(word));

    std::variant<Command, Refusal> parsed = parseCommand(words, true);
    if (const auto* refused = std::get_if<Refusal>(&parsed)) {
      end(lineDiagnostic(line_, refused->reason.empty() ? "usage" : refused->reason), EXIT_USAGE);
    }
    const Command& command = std::get<Command>(parsed);
    std::string reply = "ok";
    if (std::holds_alternative<Axtree>(command)) {
      reply = accessibility::accessibilityTreeJSON(found_.device.get());
    } else if (const auto* sleep = std::get_if<Sleep>(&command)) {
      pauseMilliseconds(sleep->ms);
    } else if (std::holds_alternative<Probe>(command)) {
      failOn(session_.ready(true));
    } else if (isElementCommand(command)) {
      reply = runElementCommand(command);
    } else {
      failOn(session_.ready(idle_));
      hid::Reason failed = sendInput(command, session_.command());
      if (failed.text() == INTERRUPTED) endInterrupted(true);
      failOn(failed);
    }
    // A stop that came once the work was done still ends the batch here:
    // its caller asked for the end.
    if (platform::interrupt::stopRequested()) endInterrupted(true);
    if (!answer(reply)) end(lineDiagnostic(line_, "output-closed"), EXIT_UNAVAILABLE);
  }

  // find, at, wait and tap-on: the capture and the match first, then
  // tap-on's tap through the open session. A refusal closes the session
  // as a usage error does, so that what earlier lines sent still lands.
  std::string runElementCommand(const Command& command) {
    Capture capture = [this] { return accessibility::captureTree(found_.device.get()); };
    std::optional<TapPlan> plan;
    if (const auto* tapOn = std::get_if<TapOn>(&command)) plan = planTapOn(capture, *tapOn);
    Answer answered = plan ? plan->answer : *answerElementCommand(capture, command);
    if (answered.failed.text() == INTERRUPTED) endInterrupted(true);
    if (answered.failed) end(lineDiagnostic(line_, answered.failed.text()), EXIT_UNAVAILABLE);
    if (plan) {
      failOn(session_.ready(idle_));
      hid::Reason failed = sendInput(plan->tap, session_.command());
      if (failed.text() == INTERRUPTED) endInterrupted(true);
      failOn(failed);
    }
    return answered.line;
  }

  // A failure of the channel ends the batch as it ends a single call: at
  // once, with what is down left down.
  void failOn(const hid::Reason& reason) {
    if (reason) fail("line " + std::to_string(line_) + ": " + reason.text());
  }

  // Ends where nothing is held: the session is closed first, its drain
  // included, so that what earlier lines sent still lands.
  [[noreturn]] void end(const std::string& diagnostic, int status) {
    (void)session_.close();
    writeError(diagnostic);
    exitWith(status);
  }

  // A stop signal, with everything released: as in a single call, a drain
  // that fails gives its own reason.
  [[noreturn]] void endInterrupted(bool duringLine) {
    hid::Reason failed = session_.close();
    std::string reason = failed ? failed.text() : std::string(INTERRUPTED);
    writeError(duringLine ? lineDiagnostic(line_, reason) : "glimra: " + reason + "\n");
    exitWith(EXIT_UNAVAILABLE);
  }

  const Discovery& found_;
  hid::Session session_;
  std::uint64_t line_ = 0;  // lines read, skipped ones included
  bool idle_ = false;       // the current line came after a long wait for input
};

}  // namespace

int runBatch(const Discovery& found, hid::TransportChoice choice) { return Batch(found, choice).run(); }

}  // namespace glimra::cli
