#include "platform/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

namespace glimra::platform::interrupt {
namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t STOP_SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];

// The handler may run on any thread (dispatch workers included), so all it
// shares with the main thread is a lock-free atomic and a pipe.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
std::atomic<int> recorded{0};  // the first stop signal, 0 before it
std::atomic<bool> windowOpen{false};

// The self-pipe. Made once and never closed: a handler still running on
// another thread as a window closes must not write into a descriptor that
// was closed and handed out again.
int wakeRead = -1;
std::atomic<int> wakeWrite{-1};

// Which stop signals the window caught, and what they did before it.
std::atomic<bool> caught[STOP_SIGNAL_COUNT];
struct sigaction replaced[STOP_SIGNAL_COUNT];

void takeDefaultAction(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

bool makePipe() {
  if (wakeRead >= 0) return true;
  int fds[2];
  if (pipe(fds) != 0) return false;
  // Non-blocking: the handler must never wait on a full pipe, and draining
  // the read end must stop when it is empty. Not inherited by children.
  for (int fd : fds) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  wakeRead = fds[0];
  wakeWrite.store(fds[1]);
  return true;
}

// Only async-signal-safe calls: sigaction, write, raise.
void onStop(int sig) {
  int savedErrno = errno;
  int none = 0;
  if (recorded.compare_exchange_strong(none, sig)) {
    // From now on the caller insists: the kernel takes the default action
    // for the next one, on whatever thread, with no handler involved.
    for (std::size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) {
      if (caught[i].load()) takeDefaultAction(STOP_SIGNALS[i]);
    }
    if (int fd = wakeWrite.load(); fd >= 0) {
      char byte = 1;
      ssize_t written = write(fd, &byte, 1);
      (void)written;  // a full pipe is already readable
    }
  } else {
    // A second signal that reached another thread before the first handler
    // reset the actions: it is blocked here, so raising it again delivers
    // it by the default action as soon as this handler returns.
    takeDefaultAction(sig);
    raise(sig);
  }
  errno = savedErrno;
}

}  // namespace

StopWindow::StopWindow() {
  // Without a pipe the pauses can't be woken, but a stop is still recorded
  // and honoured before the next message; every pause is short.
  if (makePipe()) {
    char stale[64];
    while (read(wakeRead, stale, sizeof stale) > 0) {
    }
  }
  recorded.store(0);

  struct sigaction action = {};
  action.sa_handler = onStop;
  // One handler at a time per thread; SA_RESTART keeps the signal from
  // failing other threads' system calls with EINTR (the pause needs no
  // EINTR: the pipe wakes it).
  sigemptyset(&action.sa_mask);
  for (int sig : STOP_SIGNALS) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) {
    sigaction(STOP_SIGNALS[i], nullptr, &replaced[i]);
    // nohup, a background job: the caller asked for this signal to be
    // ignored, and it stays so.
    caught[i].store(!(replaced[i].sa_flags & SA_SIGINFO) && replaced[i].sa_handler != SIG_IGN);
  }
  windowOpen.store(true);
  for (std::size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) {
    if (caught[i].load()) sigaction(STOP_SIGNALS[i], &action, nullptr);
  }
}

StopWindow::~StopWindow() {
  for (std::size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) {
    if (caught[i].load()) sigaction(STOP_SIGNALS[i], &replaced[i], nullptr);
  }
  windowOpen.store(false);
}

bool stopRequested() { return windowOpen.load() && recorded.load() != 0; }

int wakeDescriptor() { return windowOpen.load() ? wakeRead : -1; }

// select, not poll: poll on macOS does not support devices, and a batch
// typed by hand reads a terminal (or answers into one).
Ready waitUntilReady(int descriptor, Direction direction) {
  if (descriptor < 0 || descriptor >= FD_SETSIZE) {
    errno = EBADF;
    return Ready::failed;
  }
  for (;;) {
    if (stopRequested()) return Ready::stopped;
    int wake = wakeDescriptor();
    // FD_SET beyond FD_SETSIZE is undefined: such a wake descriptor is not
    // watched, and a stop then shows only when select is interrupted.
    bool watched = wake >= 0 && wake < FD_SETSIZE;
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(descriptor, direction == Direction::read ? &readable : &writable);
    if (watched) FD_SET(wake, &readable);
    int ready = select(std::max(descriptor, watched ? wake : -1) + 1, &readable, &writable, nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Ready::failed;
    }
    if (watched && FD_ISSET(wake, &readable)) return Ready::stopped;
    if (FD_ISSET(descriptor, direction == Direction::read ? &readable : &writable)) return Ready::ready;
  }
}

}  // namespace glimra::platform::interrupt
