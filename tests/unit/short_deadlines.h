#pragma once
// Deadlines of a set length in place of the ones the code asks for, so that a
// test sees its time-outs in milliseconds and still waits them out on the
// clock; the lengths the code asked for are kept, in the order asked.
#include <mutex>
#include <vector>

#include "platform/dispatch.h"

namespace glimra::fakes {

class ShortDeadlines {
 public:
  explicit ShortDeadlines(double seconds) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().seconds = seconds;
    state().asked.clear();
    platform::dispatch::observeDeadlines(shorten);
  }
  ~ShortDeadlines() { platform::dispatch::observeDeadlines(nullptr); }
  ShortDeadlines(const ShortDeadlines&) = delete;
  ShortDeadlines& operator=(const ShortDeadlines&) = delete;

  std::vector<double> asked() const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().asked;
  }

 private:
  struct State {
    std::mutex mutex;
    double seconds = 0;
    std::vector<double> asked;
  };
  static State& state() {
    static State s;
    return s;
  }
  // Deadlines may be taken on several threads at once.
  static double shorten(double asked) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().asked.push_back(asked);
    return state().seconds;
  }
};

}  // namespace glimra::fakes
