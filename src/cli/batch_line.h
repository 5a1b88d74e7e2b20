#pragma once
// One input line of a batch split into the words of a command, the way a
// shell splits a simple command line, without any expansion.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace glimra::cli {

// The longest line a batch takes, in bytes without its line feed (a CR
// before the LF counts).
inline constexpr std::size_t BATCH_LINE_LIMIT = 1 << 20;

struct BatchLine {
  enum class Kind {
    Command,  // words holds the command word and its arguments
    Skip,     // blanks only, or a comment: nothing to run
    Usage,    // not a line the batch can read: a usage error, why in reason
  };
  Kind kind;
  std::vector<std::string> words;
  // For Usage, the word that says what is wrong: "line-too-long",
  // "nul-in-line", "unterminated-quote" or "trailing-backslash".
  std::string reason = {};
  bool operator==(const BatchLine&) const = default;
};

// Splits the bytes of one line, its line feed already removed. One CR at
// the end is dropped. Blanks (space, tab) separate words; a single-quoted
// part is kept as it is; in a double-quoted part \" and \\ stand for " and
// \ and any other backslash is kept; elsewhere a backslash takes the next
// byte as it is. Quoted and unquoted parts next to each other make one
// word, and '' or "" alone an empty word. A first non-blank # makes the
// line a comment. More than BATCH_LINE_LIMIT bytes or a NUL byte is a usage
// error before anything else (a comment too); then an unterminated quote or a
// backslash at the end.
BatchLine splitBatchLine(std::string_view line);

}  // namespace glimra::cli
