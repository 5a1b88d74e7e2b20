#include "platform/input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/input_internal.h"
#include "platform/interrupt.h"

namespace glimra::platform::input {
namespace {

// As much as one read takes: a whole burst of short lines from a pipe, or
// a sixteenth of the longest line.
constexpr std::size_t CHUNK = 64 * 1024;

// Called once the input turned readable, before it is read: a test that
// must record a stop in that gap puts an observer here.
ReadObserver readObserver = nullptr;

}  // namespace

void observeReads(ReadObserver observer) { readObserver = observer; }

LineReader::LineReader(std::size_t limit, int descriptor) : limit_(limit), descriptor_(descriptor) {}

InputLine LineReader::next() {
  if (interrupt::stopRequested()) return {InputLine::Kind::Stopped, {}};
  if (failed_) return {InputLine::Kind::ReadError, {}};
  if (tooLong_) return {InputLine::Kind::TooLong, {}};
  for (;;) {
    // Looked at again after every read: a stop that landed while the last
    // bytes or the end of input were read still comes first.
    if (interrupt::stopRequested()) return {InputLine::Kind::Stopped, {}};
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

    switch (interrupt::waitUntilReady(descriptor_, interrupt::Direction::read)) {
      case interrupt::Ready::stopped:
        return {InputLine::Kind::Stopped, {}};
      case interrupt::Ready::failed:
        failed_ = true;
        return {InputLine::Kind::ReadError, {}};
      case interrupt::Ready::ready:
        break;
    }
    if (readObserver) readObserver();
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
