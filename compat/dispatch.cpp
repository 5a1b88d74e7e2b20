// The libdispatch subset on a small pool of detached threads.
//
// Queues are serial and do not own threads: a queue with work is handed to
// the pool, and a pool thread runs all its blocks in order. One timer thread
// holds the
// dispatch_after entries. Threads are detached and the shared state is
// leaked on purpose, reachable from global pointers: the process may exit
// while work is queued, delayed or running, and nothing must wait for a
// worker or be destroyed under one.
//
// Like libdispatch, none of this survives into the child of a fork.

#include <dispatch/dispatch.h>
#include <mach/mach_time.h>

#include <Block.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <glimra/sanitizers.h>

namespace {

[[noreturn]] void clientBug(const char *what) {
  std::fprintf(stderr, "BUG IN CLIENT OF LIBDISPATCH: %s\n", what);
  std::abort();
}

struct Object {
  std::atomic<intptr_t> refs{1};
  virtual ~Object() = default;
};

// A handle is the address of our object (see dispatch.h); the public structs
// are empty and standard-layout, so converting a handle to its base keeps the
// address.
template <class T> T *fromHandle(const void *handle) {
  return static_cast<T *>(static_cast<Object *>(const_cast<void *>(handle)));
}
template <class Handle> Handle *toHandle(Object *object) {
  return static_cast<Handle *>(static_cast<void *>(object));
}

void retain(Object *object) { object->refs.fetch_add(1, std::memory_order_relaxed); }

void release(Object *object) {
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

struct Work {
  dispatch_function_t function;
  void *context;
};

void runBlock(void *block) {
  auto b = (dispatch_block_t)block;
  b();
  Block_release(b);
}

Work copyBlock(dispatch_block_t block) { return {runBlock, Block_copy(block)}; }

struct Queue final : Object {
  std::string label;
  std::mutex mutex;
  std::deque<Work> pending;
  bool scheduled = false;  // with the pool or being drained
};

// Waits for at most the time from `now` to `deadline` on the mach clock, in
// chunks short enough that no chrono arithmetic can overflow. Deadlines are
// always checked again against mach_absolute_time(), so the condition
// variable's own clock does not matter.
void waitAtMost(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
                dispatch_time_t deadline, uint64_t now) {
  constexpr uint64_t CHUNK_NS = 3600 * NSEC_PER_SEC;
  cv.wait_for(lock, std::chrono::nanoseconds(std::min(deadline - now, CHUNK_NS)));
}

// Waits on `cv` until `ready()` or `deadline`; returns ready().
template <class Ready>
bool waitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
               dispatch_time_t deadline, Ready ready) {
  while (!ready()) {
    if (deadline == DISPATCH_TIME_FOREVER) {
      cv.wait(lock);
      continue;
    }
    uint64_t now = mach_absolute_time();
    if (now >= deadline) return false;
    waitAtMost(cv, lock, deadline, now);
  }
  return true;
}

void startThread(void *(*main)(void *), void *argument) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int error = pthread_create(&thread, &attr, main, argument);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    std::fprintf(stderr, "dispatch: cannot start a worker thread (error %d)\n", error);
    std::abort();
  }
}

// Runs handed-over queues. A thread is added whenever no idle one is left, so
// a block that blocks never starves the others.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Queue *> ready;
  size_t idle = 0;
};
Pool &pool() {
  static Pool *shared = new Pool;
  return *shared;
}

thread_local Queue *currentQueue = nullptr;

void serve(Queue *queue) {
  currentQueue = queue;
  for (;;) {
    Work work;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (queue->pending.empty()) {
        queue->scheduled = false;
        break;
      }
      // A popped deque slot keeps its bytes: cleared, so that a block
      // nothing holds any more reads as a leak, not as reachable from here.
      work = std::exchange(queue->pending.front(), Work{});
      queue->pending.pop_front();
    }
    work.function(work.context);
  }
  currentQueue = nullptr;
  release(queue);  // the reference taken when it was handed over
}

// Waits for the next handed-over queue and serves it.
[[gnu::noinline]] void serveNext(Pool &p) {
  Queue *queue = nullptr;
  {
    std::unique_lock<std::mutex> lock(p.mutex);
    ++p.idle;
    p.wake.wait(lock, [&] { return !p.ready.empty(); });
    --p.idle;
    queue = std::exchange(p.ready.front(), nullptr);  // as above, for a queue
    p.ready.pop_front();
  }
  serve(queue);
}

void *poolThread(void *argument) {
  Pool &p = *static_cast<Pool *>(argument);
  for (;;) {
    serveNext(p);
    // The work a worker ran leaves its frames on the stack below this loop,
    // with the pointers they held (queues, blocks, the objects they
    // captured), and the leak checker scans a waiting worker's whole stack:
    // cleared after each queue. Only the leak-checking builds; elsewhere this
    // would be most of the work of a short queue.
    if constexpr (glimra::sanitizers::leaks) glimra::sanitizers::clearDeadFrames();
  }
}

// Idle threads count until they have taken their queue, so each queue
// handed over either wakes one of them or gets a thread of its own.
void handOver(Queue *queue) {
  Pool &p = pool();
  bool spawn;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.ready.push_back(queue);
    spawn = p.ready.size() > p.idle;
    if (!spawn) p.wake.notify_one();
  }
  if (spawn) startThread(poolThread, &p);
}

// Keeps the queue alive until its work has run.
void enqueue(Queue *queue, Work work) {
  bool handOff;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->pending.push_back(work);
    handOff = !queue->scheduled;
    queue->scheduled = true;
  }
  if (handOff) {
    retain(queue);
    handOver(queue);
  }
}

// dispatch_after entries by deadline (FIFO among equal ones), each holding a
// reference to its queue.
struct Timers {
  std::mutex mutex;
  std::condition_variable changed;
  std::multimap<dispatch_time_t, std::pair<Queue *, Work>> entries;
};

void *timerThread(void *argument) {
  Timers &t = *static_cast<Timers *>(argument);
  std::unique_lock<std::mutex> lock(t.mutex);
  for (;;) {
    if (t.entries.empty()) {
      t.changed.wait(lock);
      continue;
    }
    auto first = t.entries.begin();
    uint64_t now = mach_absolute_time();
    if (first->first > now) {
      waitAtMost(t.changed, lock, first->first, now);
      continue;  // due now, or an earlier entry came in
    }
    auto [queue, work] = first->second;
    t.entries.erase(first);
    lock.unlock();
    enqueue(queue, work);
    release(queue);
    lock.lock();
  }
}

Timers &timers() {
  static Timers *shared = [] {
    auto *t = new Timers;
    startThread(timerThread, t);
    return t;
  }();
  return *shared;
}

struct Semaphore final : Object {
  std::mutex mutex;
  std::condition_variable signalled;
  intptr_t value;
  intptr_t initial;
  size_t waiters = 0;
  explicit Semaphore(intptr_t v) : value(v), initial(v) {}
  ~Semaphore() override {
    if (value < initial) clientBug("semaphore object deallocated while in use");
  }
};

struct Group final : Object {
  std::mutex mutex;
  std::condition_variable empty;
  intptr_t count = 0;
};

}  // namespace

extern "C" {

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  if (when == DISPATCH_TIME_NOW) when = mach_absolute_time();
  // Apple keeps the top bit for wall-clock times: mach times stay below it.
  constexpr uint64_t LAST = INT64_MAX;
  if (delta >= 0) {
    uint64_t step = uint64_t(delta);
    return when > LAST - std::min(step, LAST) ? DISPATCH_TIME_FOREVER : when + step;
  }
  uint64_t step = uint64_t(-(delta + 1)) + 1;  // |delta| without overflow
  return when > step ? when - step : 1;        // 1: the earliest time that is not NOW
}

void dispatch_retain(dispatch_object_t object) { retain(fromHandle<Object>(object)); }

void dispatch_release(dispatch_object_t object) { release(fromHandle<Object>(object)); }

dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t) {
  auto *queue = new Queue;
  queue->label = label != nullptr ? label : "";
  return toHandle<dispatch_queue_s>(queue);
}

const char *dispatch_queue_get_label(dispatch_queue_t queue) {
  Queue *q = queue != nullptr ? fromHandle<Queue>(queue) : currentQueue;
  return q != nullptr ? q->label.c_str() : "";
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
  enqueue(fromHandle<Queue>(queue), copyBlock(block));
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) {
  if (when == DISPATCH_TIME_FOREVER) return;  // never due
  Timers &t = timers();
  Queue *q = fromHandle<Queue>(queue);
  retain(q);
  std::lock_guard<std::mutex> lock(t.mutex);
  t.entries.emplace(when, std::pair{q, copyBlock(block)});
  t.changed.notify_one();
}

dispatch_semaphore_t dispatch_semaphore_create(intptr_t value) {
  if (value < 0) return nullptr;
  return toHandle<dispatch_semaphore_s>(new Semaphore(value));
}

// Everything happens under the lock: a waiter may dispose of the semaphore
// as soon as it can take the lock again.
intptr_t dispatch_semaphore_signal(dispatch_semaphore_t semaphore) {
  auto *s = fromHandle<Semaphore>(semaphore);
  std::lock_guard<std::mutex> lock(s->mutex);
  ++s->value;
  if (s->waiters == 0) return 0;
  s->signalled.notify_one();
  return 1;
}

intptr_t dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout) {
  auto *s = fromHandle<Semaphore>(semaphore);
  std::unique_lock<std::mutex> lock(s->mutex);
  ++s->waiters;
  bool got = waitUntil(s->signalled, lock, timeout, [s] { return s->value > 0; });
  --s->waiters;
  if (!got) return 1;
  --s->value;
  return 0;
}

dispatch_group_t dispatch_group_create(void) { return toHandle<dispatch_group_s>(new Group); }

// A group with members holds a reference to itself until the last leaves.
void dispatch_group_enter(dispatch_group_t group) {
  auto *g = fromHandle<Group>(group);
  std::lock_guard<std::mutex> lock(g->mutex);
  if (g->count++ == 0) retain(g);
}

void dispatch_group_leave(dispatch_group_t group) {
  auto *g = fromHandle<Group>(group);
  {
    std::lock_guard<std::mutex> lock(g->mutex);
    if (g->count <= 0) clientBug("Unbalanced call to dispatch_group_leave()");
    if (--g->count > 0) return;
    g->empty.notify_all();
  }
  release(g);
}

intptr_t dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout) {
  auto *g = fromHandle<Group>(group);
  std::unique_lock<std::mutex> lock(g->mutex);
  return waitUntil(g->empty, lock, timeout, [g] { return g->count == 0; }) ? 0 : 1;
}

}  // extern "C"
