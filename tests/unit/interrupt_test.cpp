// The stop window and the pause: a stop signal is recorded wherever it
// lands and ends a pause at once; a second one ends the process by its
// default action; signals ignored before stay ignored; a pause is never
// shorter than asked, also when other signals cut into it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/clock.h"
#include "platform/interrupt.h"

namespace glimra::platform {
namespace {

using interrupt::StopWindow;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void (*actionOf(int sig))(int) {
  struct sigaction now;
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

void nothing(int) {}

// Puts a signal's action back when the test ends.
class KeepAction {
 public:
  explicit KeepAction(int sig) : sig_(sig) { sigaction(sig, nullptr, &saved_); }
  ~KeepAction() { sigaction(sig_, &saved_, nullptr); }

 private:
  int sig_;
  struct sigaction saved_;
};

TEST(StopWindow, ASignalOnAnotherThreadEndsThePauseOfThisOne) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    StopWindow window;
    EXPECT_FALSE(interrupt::stopRequested());
    // raise() on the helper thread: the handler runs there, not here.
    auto start = Clock::now();
    std::thread other([sig] {
      std::this_thread::sleep_for(100ms);
      raise(sig);
    });
    clock::sleepMicroseconds(20'000'000);
    double slept = secondsSince(start);
    other.join();
    EXPECT_TRUE(interrupt::stopRequested());
    EXPECT_GE(slept, 0.1);
    EXPECT_LT(slept, 10.0);  // far from the 20 s asked
    // Every later pause ends at once too.
    start = Clock::now();
    clock::sleepMicroseconds(20'000'000);
    EXPECT_LT(secondsSince(start), 10.0);
  }
}

TEST(StopWindow, ClosingPutsBackTheActionsAndForgetsTheRequest) {
  KeepAction keepTerm(SIGTERM);
  signal(SIGTERM, nothing);
  {
    StopWindow window;
    EXPECT_NE(actionOf(SIGTERM), nothing);
  }
  EXPECT_EQ(actionOf(SIGTERM), nothing);
  EXPECT_FALSE(interrupt::stopRequested());
  EXPECT_EQ(interrupt::wakeDescriptor(), -1);
  {
    StopWindow window;
    raise(SIGTERM);
    EXPECT_TRUE(interrupt::stopRequested());
  }
  EXPECT_FALSE(interrupt::stopRequested());
  EXPECT_EQ(actionOf(SIGTERM), nothing);
  // A new window starts afresh: nothing recorded, pauses whole.
  StopWindow window;
  EXPECT_FALSE(interrupt::stopRequested());
  auto start = Clock::now();
  clock::sleepMicroseconds(50'000);
  EXPECT_GE(secondsSince(start), 0.05);
}

TEST(StopWindow, ASignalIgnoredBeforeStaysIgnored) {
  KeepAction keepHup(SIGHUP);
  signal(SIGHUP, SIG_IGN);
  {
    StopWindow window;
    EXPECT_EQ(actionOf(SIGHUP), SIG_IGN);
    raise(SIGHUP);
    EXPECT_FALSE(interrupt::stopRequested());
    auto start = Clock::now();
    clock::sleepMicroseconds(50'000);
    EXPECT_GE(secondsSince(start), 0.05);
  }
  EXPECT_EQ(actionOf(SIGHUP), SIG_IGN);
}

TEST(StopWindowDeath, ASecondSignalEndsTheProcessByItsDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int first, second;
  };
  for (const Case& c : {Case{SIGTERM, SIGTERM}, Case{SIGTERM, SIGINT}, Case{SIGHUP, SIGTERM}}) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    EXPECT_EXIT(
        {
          StopWindow window;
          raise(c.first);
          if (!interrupt::stopRequested()) std::_Exit(1);
          raise(c.second);
          std::_Exit(0);
        },
        testing::KilledBySignal(c.second), "");
  }
}

// Another signal's handler, without SA_RESTART, cuts into the select again
// and again: the pause goes on with what remains.
TEST(StopWindow, PausesAreNeverShorterThanAsked) {
  KeepAction keepUsr1(SIGUSR1);
  struct sigaction action = {};
  action.sa_handler = nothing;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
  for (bool inWindow : {false, true}) {
    SCOPED_TRACE(inWindow ? "in a window" : "outside");
    std::optional<StopWindow> window;
    if (inWindow) window.emplace();
    pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::thread poker([&] {
      while (!done) {
        pthread_kill(self, SIGUSR1);
        std::this_thread::sleep_for(5ms);
      }
    });
    for (std::uint32_t us : {0u, 999u, 16666u, 120000u}) {
      auto start = Clock::now();
      clock::sleepMicroseconds(us);
      EXPECT_GE(secondsSince(start), us / 1e6) << us;
    }
    done = true;
    poker.join();
  }
}

}  // namespace
}  // namespace glimra::platform
