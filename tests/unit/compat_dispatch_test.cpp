// The dispatch and mach-time contract the platform layer relies on. On Linux
// this tests compat/; on macOS the same expectations hold for the system's.

#include <dispatch/dispatch.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// A deadline for waits that must succeed, so that a fault fails instead of hanging.
constexpr int64_t HANG_GUARD_NS = 10 * int64_t(NSEC_PER_SEC);

intptr_t waitFor(dispatch_semaphore_t semaphore) {
  return dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, HANG_GUARD_NS));
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class CompatDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    queue = dispatch_queue_create("dev.glimra.test", DISPATCH_QUEUE_SERIAL);
    done = dispatch_semaphore_create(0);
  }
  void TearDown() override {
    dispatch_release(queue);
    dispatch_release(done);
  }
  dispatch_queue_t queue = nullptr;
  dispatch_semaphore_t done = nullptr;
};

// Apple's ticks are not nanoseconds on every machine; the stand-in's are.
TEST(CompatMachTime, CountsNanosecondsOnTheMonotonicClock) {
  uint64_t start = mach_absolute_time();
  sleepMs(10);
  EXPECT_GT(mach_absolute_time(), start);
#ifndef __APPLE__
  EXPECT_GE(mach_absolute_time() - start, 10 * NSEC_PER_MSEC);
  auto steadyNs = [] {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  };
  uint64_t before = steadyNs();
  uint64_t now = mach_absolute_time();
  uint64_t after = steadyNs();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
#endif
}

#ifndef __APPLE__  // Apple's mach ticks are not nanoseconds on every machine
TEST(CompatDispatchTime, AddsNanosecondsAndSaturates) {
  constexpr uint64_t LAST = INT64_MAX;  // mach times stay below the wall-clock bit
  struct Case {
    dispatch_time_t when;
    int64_t delta;
    dispatch_time_t expected;
  };
  const std::vector<Case> cases = {
      {1000, 500, 1500},
      {1000, -400, 600},
      {DISPATCH_TIME_FOREVER, -1000, DISPATCH_TIME_FOREVER},
      {DISPATCH_TIME_FOREVER, 1000, DISPATCH_TIME_FOREVER},
      {LAST - 10, 10, LAST},
      {LAST - 10, 11, DISPATCH_TIME_FOREVER},
      {5, INT64_MAX, DISPATCH_TIME_FOREVER},
      {1000, -1000, 1},  // never NOW, which would mean "the current time"
      {1000, INT64_MIN, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.expected, dispatch_time(c.when, c.delta)) << c.when << " + " << c.delta;
  }
  uint64_t before = mach_absolute_time();
  dispatch_time_t soon = dispatch_time(DISPATCH_TIME_NOW, 5 * int64_t(NSEC_PER_MSEC));
  uint64_t after = mach_absolute_time();
  EXPECT_GE(soon, before + 5 * NSEC_PER_MSEC);
  EXPECT_LE(soon, after + 5 * NSEC_PER_MSEC);
}
#endif

TEST_F(CompatDispatch, SerialQueueRunsBlocksOneAtATimeInOrder) {
  constexpr int COUNT = 200;
  std::vector<int> order;  // unlocked on purpose: only one block may touch it at a time
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto *orderPtr = &order;
  auto *insidePtr = &inside;
  auto *mostPtr = &most;
  for (int i = 0; i < COUNT; ++i) {
    dispatch_async(queue, ^{
      int now = ++*insidePtr;
      int seen = mostPtr->load();
      while (now > seen && !mostPtr->compare_exchange_weak(seen, now)) {
      }
      orderPtr->push_back(i);
      if (i % 25 == 0) sleepMs(1);
      --*insidePtr;
    });
  }
  dispatch_semaphore_t finished = done;
  dispatch_async(queue, ^{
    dispatch_semaphore_signal(finished);
  });
  ASSERT_EQ(0, waitFor(done));
  EXPECT_EQ(1, most.load());
  std::vector<int> expected(COUNT);
  for (int i = 0; i < COUNT; ++i) expected[i] = i;
  EXPECT_EQ(expected, order);
}

// The framework pattern: the caller blocks while another queue delivers the
// completion late.
TEST_F(CompatDispatch, CompletionRunsWhileTheCallerWaits) {
  dispatch_queue_t completions = dispatch_queue_create("dev.glimra.test.completion", nullptr);
  dispatch_semaphore_t finished = done;
  dispatch_async(queue, ^{
    sleepMs(20);
    dispatch_async(completions, ^{
      dispatch_semaphore_signal(finished);
    });
  });
  EXPECT_EQ(0, waitFor(done));

  dispatch_group_t group = dispatch_group_create();
  dispatch_group_enter(group);
  dispatch_async(queue, ^{
    sleepMs(20);
    dispatch_async(completions, ^{
      dispatch_group_leave(group);
    });
  });
  EXPECT_EQ(0, dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, HANG_GUARD_NS)));
  dispatch_release(group);
  dispatch_release(completions);
}

TEST(CompatDispatchSemaphore, TimesOutNoEarlierThanTheDeadline) {
  for (int64_t ms : {0, 1, 50}) {
    SCOPED_TRACE(ms);
    dispatch_semaphore_t semaphore = dispatch_semaphore_create(0);
    dispatch_time_t deadline = dispatch_time(DISPATCH_TIME_NOW, ms * int64_t(NSEC_PER_MSEC));
    EXPECT_NE(0, dispatch_semaphore_wait(semaphore, deadline));
    EXPECT_GE(mach_absolute_time(), deadline);
    EXPECT_NE(0, dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW));
    dispatch_release(semaphore);
  }
}

TEST_F(CompatDispatch, SemaphoreWaitSucceedsOnceSignalled) {
  __block uint64_t signalledAt = 0;
  dispatch_semaphore_t semaphore = done;
  dispatch_async(queue, ^{
    sleepMs(20);
    signalledAt = mach_absolute_time();
    dispatch_semaphore_signal(semaphore);
  });
  ASSERT_EQ(0, dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER));
  EXPECT_GE(mach_absolute_time(), signalledAt);
  EXPECT_NE(0u, signalledAt);
}

TEST(CompatDispatchSemaphore, CountsSignalsAndItsInitialValue) {
  dispatch_semaphore_t semaphore = dispatch_semaphore_create(2);
  EXPECT_EQ(0, dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW));
  EXPECT_EQ(0, dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW));
  EXPECT_NE(0, dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW));
  dispatch_semaphore_signal(semaphore);
  dispatch_semaphore_signal(semaphore);
  dispatch_semaphore_signal(semaphore);
  EXPECT_EQ(0, dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW));
  dispatch_release(semaphore);  // back at its initial value: no complaint
}

TEST(CompatDispatchGroup, WaitsForEveryMemberToLeave) {
  dispatch_group_t group = dispatch_group_create();
  EXPECT_EQ(0, dispatch_group_wait(group, DISPATCH_TIME_NOW));
  dispatch_group_enter(group);
  dispatch_group_enter(group);
  dispatch_time_t deadline = dispatch_time(DISPATCH_TIME_NOW, 30 * int64_t(NSEC_PER_MSEC));
  EXPECT_NE(0, dispatch_group_wait(group, deadline));
  EXPECT_GE(mach_absolute_time(), deadline);
  dispatch_group_leave(group);
  EXPECT_NE(0, dispatch_group_wait(group, DISPATCH_TIME_NOW));
  dispatch_group_leave(group);
  EXPECT_EQ(0, dispatch_group_wait(group, DISPATCH_TIME_NOW));
  dispatch_release(group);
}

// A waiter that gave up releases its group while a member is still in: the
// late leave finds it alive (ASan reports a use after free).
TEST_F(CompatDispatch, GroupOutlivesItsLastReleaseWhileAMemberIsIn) {
  dispatch_group_t group = dispatch_group_create();
  dispatch_group_enter(group);
  dispatch_semaphore_t left = done;
  dispatch_async(queue, ^{
    sleepMs(20);
    dispatch_group_leave(group);
    dispatch_semaphore_signal(left);
  });
  EXPECT_NE(0, dispatch_group_wait(group, DISPATCH_TIME_NOW));
  dispatch_release(group);
  EXPECT_EQ(0, waitFor(done));
}

TEST_F(CompatDispatch, AfterRunsNoEarlierThanItsTimeInDeadlineOrder) {
  struct Run {
    int index;
    uint64_t at;
  };
  std::vector<Run> runs;  // touched only on the serial queue until both have run
  auto *runsPtr = &runs;
  const std::vector<int64_t> delaysMs = {60, 20, 0};
  std::vector<dispatch_time_t> deadlines;
  dispatch_semaphore_t ran = done;
  for (size_t i = 0; i < delaysMs.size(); ++i) {
    deadlines.push_back(dispatch_time(DISPATCH_TIME_NOW, delaysMs[i] * int64_t(NSEC_PER_MSEC)));
    int index = int(i);
    dispatch_after(deadlines.back(), queue, ^{
      runsPtr->push_back({index, mach_absolute_time()});
      dispatch_semaphore_signal(ran);
    });
  }
  for (size_t i = 0; i < delaysMs.size(); ++i) ASSERT_EQ(0, waitFor(done));
  ASSERT_EQ(3u, runs.size());
  // The order of the deadlines as taken: normally 2, 1, 0, but a loaded
  // machine may stall the loop above past the gap between two of them.
  std::vector<int> byDeadline = {0, 1, 2};
  std::stable_sort(byDeadline.begin(), byDeadline.end(),
                   [&](int a, int b) { return deadlines[a] < deadlines[b]; });
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(byDeadline[i], runs[i].index) << i;
  for (const Run &run : runs) EXPECT_GE(run.at, deadlines[run.index]) << run.index;
}

TEST(CompatDispatchQueue, Labels) {
  dispatch_queue_t named = dispatch_queue_create("dev.glimra.test.label", nullptr);
  dispatch_queue_t unnamed = dispatch_queue_create(nullptr, nullptr);
  EXPECT_STREQ("dev.glimra.test.label", dispatch_queue_get_label(named));
  EXPECT_STREQ("", dispatch_queue_get_label(unnamed));
  __block std::string current;
  dispatch_semaphore_t ran = dispatch_semaphore_create(0);
  dispatch_async(named, ^{
    current = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
    dispatch_semaphore_signal(ran);
  });
  ASSERT_EQ(0, waitFor(ran));
  EXPECT_EQ("dev.glimra.test.label", current);
  dispatch_release(ran);
  dispatch_release(named);
  dispatch_release(unnamed);
}

TEST(CompatDispatchQueue, ReleaseWhileWorkIsPending) {
  dispatch_queue_t queue = dispatch_queue_create("dev.glimra.test.released", nullptr);
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  std::atomic<int> ran{0};
  auto *ranPtr = &ran;
  dispatch_async(queue, ^{
    sleepMs(10);
  });
  for (int i = 0; i < 5; ++i) {
    dispatch_async(queue, ^{
      ++*ranPtr;
    });
  }
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 20 * int64_t(NSEC_PER_MSEC)), queue, ^{
    dispatch_semaphore_signal(done);
  });
  dispatch_release(queue);
  ASSERT_EQ(0, waitFor(done));
  EXPECT_EQ(5, ran.load());
  dispatch_release(done);
}

// Counts the instances of a captured C++ object.
struct Counted {
  static inline std::atomic<int> live{0};
  static inline std::atomic<int> copies{0};
  int value;
  explicit Counted(int v) : value(v) { ++live; }
  Counted(const Counted &other) : value(other.value) {
    ++live;
    ++copies;
  }
  ~Counted() { --live; }
};

struct Submitter {
  const char *name;
  void (*submit)(dispatch_queue_t, dispatch_block_t);
};
// Test names show the case, not its bytes.
void PrintTo(const Submitter& c, std::ostream* os) { *os << c.name; }

class CompatDispatchBlockCopy : public ::testing::TestWithParam<Submitter> {};

// The literal copies the capture once; the submitter must copy the block
// exactly once more and release that copy after it has run.
TEST_P(CompatDispatchBlockCopy, CopiesAndReleasesTheBlockOnce) {
  dispatch_queue_t queue = dispatch_queue_create("dev.glimra.test.copy", nullptr);
  dispatch_semaphore_t ran = dispatch_semaphore_create(0);
  Counted::live = 0;
  Counted::copies = 0;
  __block int seen = 0;
  {
    Counted captured(42);
    GetParam().submit(queue, ^{
      seen = captured.value;
      dispatch_semaphore_signal(ran);
    });
    ASSERT_EQ(0, waitFor(ran));
  }
  dispatch_async(queue, ^{
    dispatch_semaphore_signal(ran);
  });  // the earlier copy is released before the next block runs
  ASSERT_EQ(0, waitFor(ran));
  EXPECT_EQ(42, seen);
  EXPECT_EQ(2, Counted::copies.load());
  EXPECT_EQ(0, Counted::live.load());
  dispatch_release(ran);
  dispatch_release(queue);
}

INSTANTIATE_TEST_SUITE_P(
    Submitters, CompatDispatchBlockCopy,
    ::testing::Values(
        Submitter{"async", [](dispatch_queue_t q, dispatch_block_t b) { dispatch_async(q, b); }},
        Submitter{"after",
                  [](dispatch_queue_t q, dispatch_block_t b) {
                    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(NSEC_PER_MSEC)), q, b);
                  }}),
    [](const ::testing::TestParamInfo<Submitter> &info) { return std::string(info.param.name); });

// The tool may exit while late work is running, queued behind it, or delayed,
// and with idle workers waiting for more.
TEST(CompatDispatchExit, ProcessExitsPromptlyWithWorkInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh child, not a fork of our threads
  EXPECT_EXIT(
      {
        alarm(60);  // a hang fails by SIGALRM instead of stalling the suite
        dispatch_queue_t busy = dispatch_queue_create("dev.glimra.test.busy", nullptr);
        dispatch_semaphore_t started = dispatch_semaphore_create(0);
        dispatch_async(busy, ^{
          dispatch_semaphore_signal(started);
          for (;;) sleepMs(1);
        });
        dispatch_async(busy, ^{
        });
        dispatch_queue_t later = dispatch_queue_create("dev.glimra.test.later", nullptr);
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 3600 * int64_t(NSEC_PER_SEC)), later, ^{
        });
        dispatch_release(later);
        dispatch_release(busy);
        // Four queues at once leave up to four workers idle.
        dispatch_group_t quick = dispatch_group_create();
        for (int i = 0; i < 4; ++i) {
          dispatch_queue_t each = dispatch_queue_create("dev.glimra.test.quick", nullptr);
          dispatch_group_enter(quick);
          dispatch_async(each, ^{
            sleepMs(1);
            dispatch_group_leave(quick);
          });
          dispatch_release(each);
        }
        if (dispatch_group_wait(quick, dispatch_time(DISPATCH_TIME_NOW, HANG_GUARD_NS)) != 0) std::_Exit(98);
        dispatch_release(quick);
        if (waitFor(started) != 0) std::_Exit(99);
        dispatch_release(started);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(CompatDispatchDeath, ClientBugsAbortWithADiagnostic) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef __APPLE__
  const char *const semaphoreInUse = "";  // Apple writes it to the crash report
  const char *const unbalancedLeave = "";
#else
  const char *const semaphoreInUse = "BUG IN CLIENT OF LIBDISPATCH: semaphore object deallocated while in use";
  const char *const unbalancedLeave = "BUG IN CLIENT OF LIBDISPATCH: Unbalanced call to dispatch_group_leave";
#endif
  EXPECT_DEATH(
      {
        dispatch_semaphore_t semaphore = dispatch_semaphore_create(1);
        dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW);
        dispatch_release(semaphore);
      },
      semaphoreInUse);
  EXPECT_DEATH(
      {
        dispatch_group_t group = dispatch_group_create();
        dispatch_group_leave(group);
      },
      unbalancedLeave);
}

}  // namespace
