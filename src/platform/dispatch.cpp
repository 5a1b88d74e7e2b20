/*
 * Owns libdispatch queues, semaphores and groups through their reference counts, so that copies of
 * a wrapper share one underlying object. Waits take a Deadline, an absolute time fixed when it is
 * made, so several waits given the same one share a single time budget.
 * Semaphore::waitUnlessStopped also watches for a stop signal by cutting its wait into short
 * slices.
 */
#include "platform/dispatch.h"

#include <dispatch/dispatch.h>

#include <algorithm>
#include <atomic>

#include "platform/interrupt.h"

namespace glimra::platform::dispatch {
namespace {
std::atomic<DeadlineObserver> deadlineObserver{nullptr};
}  // namespace

void observeDeadlines(DeadlineObserver watch) { deadlineObserver.store(watch, std::memory_order_relaxed); }

Deadline Deadline::secondsFromNow(double seconds) {
  if (DeadlineObserver watch = deadlineObserver.load(std::memory_order_relaxed)) seconds = watch(seconds);
  // The product is cut to whole nanoseconds: 0.25 seconds become 250000000.
  return Deadline(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC)));
}

Queue::Queue(const std::string& label) : queue_(dispatch_queue_create(label.c_str(), DISPATCH_QUEUE_SERIAL)) {}
Queue::Queue(const Queue& other) : queue_(other.queue_) { dispatch_retain(queue_); }
Queue::~Queue() { dispatch_release(queue_); }

Semaphore::Semaphore() : semaphore_(dispatch_semaphore_create(0)) {}
Semaphore::Semaphore(const Semaphore& other) : semaphore_(other.semaphore_) { dispatch_retain(semaphore_); }
Semaphore::~Semaphore() { dispatch_release(semaphore_); }
void Semaphore::signal() const { dispatch_semaphore_signal(semaphore_); }
bool Semaphore::wait(Deadline deadline) const { return dispatch_semaphore_wait(semaphore_, deadline.when()) == 0; }

Semaphore::Waited Semaphore::waitUnlessStopped(Deadline deadline) const {
  if (interrupt::wakeDescriptor() < 0) return wait(deadline) ? Waited::signalled : Waited::timedOut;
  for (;;) {
    // Checked before the semaphore, so a recorded stop wins over a signal that is already pending.
    if (interrupt::stopRequested()) return Waited::stopped;
    // Both are times of the uptime clock made from DISPATCH_TIME_NOW, so
    // they compare as numbers.
    constexpr int64_t POLL_NANOSECONDS = STOP_POLL_MILLISECONDS * static_cast<int64_t>(NSEC_PER_MSEC);
    dispatch_time_t poll = dispatch_time(DISPATCH_TIME_NOW, POLL_NANOSECONDS);
    // With 25 ms left, the slices end after about 10, 20 and 25 ms; the last is cut short by the
    // deadline.
    dispatch_time_t until = std::min(poll, static_cast<dispatch_time_t>(deadline.when()));
    if (dispatch_semaphore_wait(semaphore_, until) == 0) return Waited::signalled;
    // Differing from poll means that the deadline ended this slice. The stop is looked at once
    // more, so that one recorded during the last slice is not reported as a time-out.
    if (until != poll) return interrupt::stopRequested() ? Waited::stopped : Waited::timedOut;
  }
}

Group::Group() : group_(dispatch_group_create()) {}
Group::Group(const Group& other) : group_(other.group_) { dispatch_retain(group_); }
Group::~Group() { dispatch_release(group_); }
void Group::enter() const { dispatch_group_enter(group_); }
// Needs an earlier enter to match: libdispatch crashes the process on an unbalanced leave.
void Group::leave() const { dispatch_group_leave(group_); }
bool Group::wait(Deadline deadline) const { return dispatch_group_wait(group_, deadline.when()) == 0; }

}  // namespace glimra::platform::dispatch
