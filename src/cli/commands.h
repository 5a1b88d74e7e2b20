#pragma once
// The commands as a single call and a batch both run them: the checks of
// their arguments, which come before anything is opened, and the input they
// send.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accessibility/query.h"
#include "hid/reason.h"
#include "hid/transport.h"
#include "keyboard/chord.h"

namespace glimra::cli {

struct Probe {};
struct Tap {
  double x, y, w, h;
  std::int64_t count;
};
struct Swipe {
  double x1, y1, x2, y2, w, h, ms;
};
struct Text {
  std::string text;
};
struct Key {
  keyboard::Chord chord;
};
struct Axtree {};
// A batch's pause, in milliseconds: finite and not negative.
struct Sleep {
  double ms;
};
// The element commands: each captures the tree first (see elements.h).
struct Find {
  accessibility::Query query;
};
struct At {
  double x, y;
};
struct TapOn {
  accessibility::Query query;
  std::int64_t count;
};
inline constexpr double DEFAULT_WAIT_SECONDS = 10;
struct Wait {
  accessibility::Query query;
  double timeoutSeconds;  // finite, not negative
  bool gone;
};
using Command = std::variant<Probe, Tap, Swipe, Text, Key, Axtree, Sleep, Find, At, TapOn, Wait>;

// Every command word the tool accepts, and where: on the command line
// (batch), on a batch's lines (sleep), or both. parseCommand reads no other
// word, so this list is what the docs and completions are checked against.
enum class Where { CommandLine, BatchLine, Both };
struct CommandWord {
  std::string_view word;
  Where where;
};
inline constexpr CommandWord COMMAND_WORDS[] = {
    {"probe", Where::Both}, {"tap", Where::Both},    {"swipe", Where::Both},  {"text", Where::Both},
    {"key", Where::Both},   {"axtree", Where::Both}, {"find", Where::Both},   {"at", Where::Both},
    {"tap-on", Where::Both}, {"wait", Where::Both},  {"batch", Where::CommandLine}, {"sleep", Where::BatchLine},
};
inline constexpr std::string_view BATCH_WORD = "batch";

// Why the words are not a command, always a usage error (status 2): the
// reason a single call writes after "glimra: " ("invalid-count",
// "unknown-key cmd nosuchkey", "invalid-query lable=x"), or "" where it
// writes nothing (an unknown
// command word, too few numbers or arguments).
struct Refusal {
  std::string reason;
};

// The command of these words: the command word, then its arguments (a
// call's arguments from argv[1] on, or a batch line's words), each valid
// UTF-8. sleep is a command only in a batch; batch is none (the caller
// runs it).
std::variant<Command, Refusal> parseCommand(const std::vector<std::string>& words, bool inBatch);

// The input of a command that sends input, over the open transport, which
// it finishes as its command ends (see input/input.h); for any other
// command nothing.
hid::Reason sendInput(const Command& command, hid::Transport& transport);

}  // namespace glimra::cli
