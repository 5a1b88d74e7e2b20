#pragma once
// Dispatch: serial queues, semaphores and groups, each held by an owning
// reference (copy retains, destruction releases) so that a block can capture
// one by value and keep it alive for as long as the block lives.

#include <cstdint>
#include <string>

struct dispatch_queue_s;
struct dispatch_semaphore_s;
struct dispatch_group_s;

namespace glimra::platform::dispatch {

// A point on the monotonic uptime clock that a wait may last until.
class Deadline {
 public:
  // Every deadline of the tool is taken here.
  static Deadline secondsFromNow(double seconds);
  std::uint64_t when() const { return when_; }

 private:
  explicit Deadline(std::uint64_t when) : when_(when) {}
  std::uint64_t when_;
};

// A test that must not wait out the long deadlines (a silent service's
// 4 s, a barrier's 5 s) puts an observer here: it is called with the seconds
// asked and gives the seconds to wait instead. nullptr brings them back.
using DeadlineObserver = double (*)(double seconds);
void observeDeadlines(DeadlineObserver observer);

// How often a wait that a stop may end looks for one: a semaphore can't be
// waited on together with the stop's descriptor.
inline constexpr std::int64_t STOP_POLL_MILLISECONDS = 10;

// A serial queue with a label: default quality of service, no attributes,
// inherited autorelease frequency, no target.
class Queue {
 public:
  explicit Queue(const std::string& label);
  Queue(const Queue& other);
  Queue& operator=(const Queue&) = delete;
  ~Queue();
  dispatch_queue_s* raw() const { return queue_; }

 private:
  dispatch_queue_s* queue_;
};

// A counting semaphore that starts at 0.
class Semaphore {
 public:
  Semaphore();
  Semaphore(const Semaphore& other);
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore();
  void signal() const;
  // True when signalled before the deadline, false on time-out.
  bool wait(Deadline deadline) const;
  // As wait, but a stop signal recorded in an open stop window (interrupt.h)
  // also ends it, within STOP_POLL_MILLISECONDS; with no window open it is
  // the plain wait.
  enum class Waited { signalled, timedOut, stopped };
  Waited waitUnlessStopped(Deadline deadline) const;

 private:
  dispatch_semaphore_s* semaphore_;
};

class Group {
 public:
  Group();
  Group(const Group& other);
  Group& operator=(const Group&) = delete;
  ~Group();
  void enter() const;
  void leave() const;
  // True when left as often as entered before the deadline, false on time-out.
  bool wait(Deadline deadline) const;

 private:
  dispatch_group_s* group_;
};

}  // namespace glimra::platform::dispatch
