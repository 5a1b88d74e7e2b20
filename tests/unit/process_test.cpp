// The process interface: a closed pipe never ends the process by a signal,
// and the programs it starts get the default SIGPIPE action back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

namespace glimra::platform::process {
namespace {

void setBrokenPipeAction(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &action, nullptr), 0);
}

bool brokenPipeIgnored() {
  struct sigaction current = {};
  EXPECT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  return current.sa_handler == SIG_IGN;
}

TEST(BrokenPipe, IgnoredAfterTheCallSoAWriteFailsInstead) {
  // From the default action, whatever the host's libraries set before.
  setBrokenPipeAction(SIG_DFL);
  ASSERT_FALSE(brokenPipeIgnored());
  ignoreBrokenPipe();
  EXPECT_TRUE(brokenPipeIgnored());

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

TEST(BrokenPipe, ChildrenStartWithTheDefaultAction) {
  ignoreBrokenPipe();
  // yes ends by SIGPIPE (status 128 + 13) when head goes away, unless the
  // signal is ignored (then its write fails and it exits 1).
  auto out = runCapturingOutput("/bin/sh", {"-c", "exec 3>&1; { yes; echo $? >&3; } | head -n 1 >/dev/null"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "141\n");
  EXPECT_TRUE(brokenPipeIgnored());
}

}  // namespace
}  // namespace glimra::platform::process
