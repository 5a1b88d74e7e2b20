#include "platform/input.h"

#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/interrupt.h"

namespace glimra::platform::input {
namespace {

// As much as one read takes: a whole burst of short lines from a pipe, or
// a sixteenth of the longest line.
constexpr std::size_t CHUNK = 64 * 1024;

enum class Wait { Readable, Stopped, Failed };

// Until the descriptor is readable or a stop signal is recorded. A read
// that blocks would never see the signal: the stop window's handler is
// installed with SA_RESTART, so the kernel goes back into the read. select,
// not poll: poll on macOS does not support devices, and a batch typed by
// hand reads a terminal.
Wait waitForInput(int descriptor) {
  if (descriptor < 0 || descriptor >= FD_SETSIZE) {
    errno = EBADF;
    return Wait::Failed;
  }
  for (;;) {
    if (interrupt::stopRequested()) return Wait::Stopped;
    int wake = interrupt::wakeDescriptor();
    // FD_SET beyond FD_SETSIZE is undefined: such a wake descriptor is not
    // watched, and a stop then shows only when select is interrupted.
    bool watched = wake >= 0 && wake < FD_SETSIZE;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(descriptor, &readable);
    if (watched) FD_SET(wake, &readable);
    int ready = select(std::max(descriptor, watched ? wake : -1) + 1, &readable, nullptr, nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    if (watched && FD_ISSET(wake, &readable)) return Wait::Stopped;
    if (FD_ISSET(descriptor, &readable)) return Wait::Readable;
  }
}

}  // namespace

LineReader::LineReader(std::size_t limit, int descriptor) : limit_(limit), descriptor_(descriptor) {}

InputLine LineReader::next() {
  if (interrupt::stopRequested()) return {InputLine::Kind::Stopped, {}};
  if (failed_) return {InputLine::Kind::ReadError, {}};
  if (tooLong_) return {InputLine::Kind::TooLong, {}};
  for (;;) {
    std::size_t feed = buffer_.find('\n', start_ + scanned_);
    if (feed != std::string::npos) {
      std::size_t length = feed - start_;
      if (length > limit_) break;
      InputLine line{InputLine::Kind::Line, buffer_.substr(start_, length)};
      start_ = feed + 1;
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size() - start_;
    if (scanned_ > limit_) break;
    if (ended_) {
      if (scanned_ == 0) return {InputLine::Kind::End, {}};
      InputLine line{InputLine::Kind::Line, buffer_.substr(start_)};
      start_ = buffer_.size();
      scanned_ = 0;
      return line;
    }

    switch (waitForInput(descriptor_)) {
      case Wait::Stopped:
        return {InputLine::Kind::Stopped, {}};
      case Wait::Failed:
        failed_ = true;
        return {InputLine::Kind::ReadError, {}};
      case Wait::Readable:
        break;
    }
    // What was given goes only now, once per read, not once per line.
    buffer_.erase(0, start_);
    start_ = 0;
    std::size_t kept = buffer_.size();
    buffer_.resize(kept + CHUNK);
    ssize_t got = read(descriptor_, buffer_.data() + kept, CHUNK);
    buffer_.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) {
      ended_ = true;
    } else if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      // EAGAIN: a descriptor left non-blocking by whoever gave it to us,
      // readable for select and then empty; wait again.
      failed_ = true;
      return {InputLine::Kind::ReadError, {}};
    }
  }
  // Over the limit: the batch ends here, so nothing more of it is kept or
  // read.
  tooLong_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  start_ = 0;
  scanned_ = 0;
  return {InputLine::Kind::TooLong, {}};
}

}  // namespace glimra::platform::input
