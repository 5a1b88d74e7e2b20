#pragma once
// Lines from standard input for a batch, waited for together with the stop
// signals of an open stop window (interrupt.h).

#include <cstddef>
#include <string>

namespace glimra::platform::input {

struct InputLine {
  enum class Kind {
    Line,      // text holds the line, without its line feed
    End,       // no more input: every line was given
    Stopped,   // a stop signal was recorded in the open window
    TooLong,   // the next line is longer than the limit
    ReadError  // the input can't be read
  };
  Kind kind;
  std::string text;
};

class LineReader {
 public:
  // Reads the descriptor (standard input, 0, unless a test gives another);
  // a line may hold at most limit bytes before its line feed.
  explicit LineReader(std::size_t limit, int descriptor = 0);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, waiting for it as long as it takes. A last line without
  // a line feed is a line. A recorded stop comes before anything else, also
  // before lines already read. A line over the limit is TooLong as soon as
  // more than limit bytes of it are in, without waiting for its end; the
  // rest of it is not read. After End, TooLong or ReadError the reader
  // reads nothing more and gives the same again.
  InputLine next();

 private:
  std::size_t limit_;
  int descriptor_;
  // What was read and not yet given: from start_ to the end.
  std::string buffer_;
  std::size_t start_ = 0;
  // How far past start_ the buffer is known to hold no line feed.
  std::size_t scanned_ = 0;
  bool ended_ = false;
  bool tooLong_ = false;
  bool failed_ = false;
};

}  // namespace glimra::platform::input
