// Lines from a pipe as a batch reads them: split however they were
// written, the last one without its line feed, the limit to the byte, a
// line over it given up on without reading the rest, and a stop signal
// while the reader waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/input.h"
#include "platform/input_internal.h"
#include "platform/interrupt.h"
#include "platform/process.h"

namespace glimra::platform::input {

void PrintTo(InputLine::Kind kind, std::ostream* out) {
  static const char* const names[] = {"Line", "End", "Stopped", "TooLong", "ReadError"};
  *out << names[static_cast<int>(kind)];
}

namespace {

using Kind = InputLine::Kind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t MiB = 1 << 20;

class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (pipe(fds) != 0) ADD_FAILURE() << "no pipe";
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int readEnd() const { return read_; }
  // Writes all of it, however many calls the pipe takes; false once the
  // reading end is gone.
  bool write(const std::string& bytes, std::atomic<std::size_t>* accepted = nullptr) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(write_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
      if (accepted) *accepted += static_cast<std::size_t>(n);
    }
    return true;
  }
  void closeWrite() {
    if (write_ >= 0) close(write_);
    write_ = -1;
  }
  void closeRead() {
    if (read_ >= 0) close(read_);
    read_ = -1;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

struct Expected {
  Kind kind;
  std::string text = {};
};

std::string describe(const InputLine& got) {
  std::string text = got.text.size() > 40 ? got.text.substr(0, 40) + "... (" + std::to_string(got.text.size()) + " bytes)" : got.text;
  return testing::PrintToString(got.kind) + " " + testing::PrintToString(text);
}

void expectNext(LineReader& reader, const Expected& want) {
  InputLine got = reader.next();
  EXPECT_EQ(got.kind, want.kind) << describe(got);
  EXPECT_TRUE(got.text == want.text) << describe(got) << " where " << want.text.size() << " bytes were expected";
}

TEST(LineReader, LinesHoweverTheyWereWritten) {
  struct Case {
    std::string name;
    std::vector<std::string> writes;  // each after a pause, then the end
    std::vector<Expected> lines;      // what follows is End, twice
  };
  const std::string full(MiB, 'a');
  std::string many;
  std::vector<Expected> manyLines;
  for (int i = 0; i < 20000; ++i) {
    many += "tap " + std::to_string(i) + " 2 3 4\n";
    manyLines.push_back({Kind::Line, "tap " + std::to_string(i) + " 2 3 4"});
  }
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one line", {"probe\n"}, {{Kind::Line, "probe"}}},
      {"several in one write", {"a\nb\nc\n"}, {{Kind::Line, "a"}, {Kind::Line, "b"}, {Kind::Line, "c"}}},
      {"split across writes",
       {"ta", "p 1", " 2\npro", "be\n", "\naxtree"},
       {{Kind::Line, "tap 1 2"}, {Kind::Line, "probe"}, {Kind::Line, ""}, {Kind::Line, "axtree"}}},
      {"the line feed alone in a write", {"probe", "\n", "\n"}, {{Kind::Line, "probe"}, {Kind::Line, ""}}},
      {"the last line without its line feed", {"a\nb"}, {{Kind::Line, "a"}, {Kind::Line, "b"}}},
      {"empty lines", {"\n\n\n"}, {{Kind::Line, ""}, {Kind::Line, ""}, {Kind::Line, ""}}},
      {"CR LF keeps the CR", {"probe\r\n\r\n"}, {{Kind::Line, "probe\r"}, {Kind::Line, "\r"}}},
      {"NUL bytes are passed on", {std::string("a\0b\n\0", 5)}, {{Kind::Line, std::string("a\0b", 3)}, {Kind::Line, std::string(1, '\0')}}},
      {"many lines over many reads", {many}, manyLines},
      {"exactly the limit", {full + "\nnext\n"}, {{Kind::Line, full}, {Kind::Line, "next"}}},
      {"exactly the limit, last", {full}, {{Kind::Line, full}}},
      {"the limit with its CR", {full.substr(1) + "\r\n"}, {{Kind::Line, full.substr(1) + "\r"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    LineReader reader(MiB, pipe.readEnd());
    std::thread writer([&] {
      for (const std::string& w : c.writes) {
        std::this_thread::sleep_for(20ms);
        pipe.write(w);
      }
      pipe.closeWrite();
    });
    for (const Expected& line : c.lines) expectNext(reader, line);
    expectNext(reader, {Kind::End});
    expectNext(reader, {Kind::End});
    writer.join();
  }
}

TEST(LineReader, ALineOverTheLimitEndsTheReading) {
  process::ignoreBrokenPipe();
  struct Case {
    std::string name;
    std::string input;
    std::vector<Expected> lines;  // what follows is TooLong, twice
  };
  const std::string over(MiB + 1, 'a');
  const std::vector<Case> cases = {
      {"one byte over", over + "\nprobe\n", {}},
      {"one byte over, last", over, {}},
      {"over with its CR", std::string(MiB, 'a') + "\r\n", {}},
      {"after good lines", "probe\n" + over + "\n", {{Kind::Line, "probe"}}},
      {"far over", std::string(5 * MiB, 'x') + "\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    LineReader reader(MiB, pipe.readEnd());
    std::thread writer([&] {
      pipe.write(c.input);
      pipe.closeWrite();
    });
    for (const Expected& line : c.lines) expectNext(reader, line);
    expectNext(reader, {Kind::TooLong});
    expectNext(reader, {Kind::TooLong});
    // Let a writer blocked on the full pipe go.
    pipe.closeRead();
    writer.join();
  }
}

// The batch ends at a line over the limit, so the reader neither waits for
// its end nor takes in more of it than the limit and one read.
TEST(LineReader, TheRestOfALineOverTheLimitIsNotRead) {
  process::ignoreBrokenPipe();
  Pipe pipe;
  LineReader reader(MiB, pipe.readEnd());
  std::atomic<std::size_t> accepted{0};
  std::atomic<bool> closed{false};
  std::promise<void> answered;
  std::thread writer([&, done = answered.get_future()] {
    // 64 MiB without a line feed, then the writing end stays open until the
    // reader has answered, or for 2 s if it waits for the end instead.
    const std::string piece(64 * 1024, 'x');
    for (int i = 0; i < 1024 && pipe.write(piece, &accepted); ++i) {
    }
    done.wait_for(2s);
    closed = true;
    pipe.closeWrite();
  });
  expectNext(reader, {Kind::TooLong});
  EXPECT_FALSE(closed) << "waited for the end of the input";
  answered.set_value();
  pipe.closeRead();
  writer.join();
  // The limit, one read of the reader, what the pipe holds and one write.
  EXPECT_LT(accepted.load(), 2 * MiB);
}

TEST(LineReader, AStopWhileWaitingEndsTheWait) {
  struct Case {
    std::string name;
    std::string written;  // before the wait, the writing end staying open
    std::vector<Expected> lines;
  };
  const std::vector<Case> cases = {
      {"nothing written", "", {}},
      {"half a line written", "tap 1", {}},
      {"a line, then a wait", "probe\n", {{Kind::Line, "probe"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    ASSERT_TRUE(pipe.write(c.written));
    LineReader reader(MiB, pipe.readEnd());
    interrupt::StopWindow window;
    for (const Expected& line : c.lines) expectNext(reader, line);
    auto start = Clock::now();
    std::atomic<bool> returned{false};
    std::atomic<bool> gaveUp{false};
    std::thread other([&] {
      std::this_thread::sleep_for(100ms);
      raise(SIGTERM);
      // A reader deaf to the stop fails on the end of input instead of
      // hanging the test.
      for (auto until = Clock::now() + 10s; !returned && Clock::now() < until;) std::this_thread::sleep_for(10ms);
      if (!returned) {
        gaveUp = true;
        pipe.closeWrite();
      }
    });
    expectNext(reader, {Kind::Stopped});
    returned = true;
    EXPECT_GE(Clock::now() - start, 100ms);
    other.join();
    ASSERT_FALSE(gaveUp) << "the stop did not end the wait";
    // A line that arrives now is not given: the stop comes first.
    ASSERT_TRUE(pipe.write("probe\n"));
    expectNext(reader, {Kind::Stopped});
  }
}

TEST(LineReader, AStopComesBeforeLinesAlreadyRead) {
  Pipe pipe;
  ASSERT_TRUE(pipe.write("probe\naxtree\n"));
  pipe.closeWrite();
  LineReader reader(MiB, pipe.readEnd());
  interrupt::StopWindow window;
  expectNext(reader, {Kind::Line, "probe"});
  raise(SIGHUP);
  expectNext(reader, {Kind::Stopped});
}

// A caller that signals and then closes the input (as Python's communicate
// does): the stop is recorded, and the end of input, or the last bytes, are
// already in the pipe when the reader reads. The stop still comes first.
TEST(LineReader, AStopRecordedAsTheInputEndsComesBeforeTheEnd) {
  struct Case {
    std::string name;
    std::string written;  // before the writing end closes
  };
  const std::vector<Case> cases = {
      {"the end of input alone", ""},
      {"a last line without its line feed", "tap 1 2 3 4"},
      {"a whole line", "probe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    ASSERT_TRUE(pipe.write(c.written));
    pipe.closeWrite();
    LineReader reader(MiB, pipe.readEnd());
    interrupt::StopWindow window;
    // Recorded after the reader found the input readable, before it read.
    observeReads([] { raise(SIGTERM); });
    expectNext(reader, {Kind::Stopped});
    observeReads(nullptr);
    expectNext(reader, {Kind::Stopped});
  }
}

// The window's handler restarts the read after a stop: a blocking read
// would still be waiting. Outside a window the wait is only for input.
TEST(LineReader, WithoutAWindowOnlyInputEndsTheWait) {
  Pipe pipe;
  LineReader reader(MiB, pipe.readEnd());
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    pipe.write("probe\n");
  });
  expectNext(reader, {Kind::Line, "probe"});
  writer.join();
}

TEST(LineReader, AnInputThatCantBeReadIsAReadError) {
  int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  struct Case {
    std::string name;
    int descriptor;
  };
  for (const Case& c : {Case{"a directory", directory}, Case{"no descriptor", -1}}) {
    SCOPED_TRACE(c.name);
    LineReader reader(MiB, c.descriptor);
    expectNext(reader, {Kind::ReadError});
    expectNext(reader, {Kind::ReadError});
  }
  close(directory);
}

}  // namespace
}  // namespace glimra::platform::input
