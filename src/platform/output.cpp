#include "platform/output.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/interrupt.h"

namespace glimra::platform::output {

Written writeAll(std::string_view bytes, int descriptor) {
  while (!bytes.empty()) {
    switch (interrupt::waitUntilReady(descriptor, interrupt::Direction::write)) {
      case interrupt::Ready::stopped: return Written::stopped;
      case interrupt::Ready::failed: return Written::failed;
      case interrupt::Ready::ready: break;
    }
    // A pipe that select calls writable has room for PIPE_BUF bytes, so a
    // blocking write of no more than that returns at once; a larger one
    // could wait for the reader, deaf to the stop.
    ssize_t n = write(descriptor, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n < 0) {
      // EAGAIN: a descriptor left non-blocking by whoever gave it to us.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Written::failed;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Written::whole;
}

}  // namespace glimra::platform::output
