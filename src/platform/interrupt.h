#pragma once
// Stop signals (SIGINT, SIGTERM, SIGHUP) while a command has input on the
// device: caught, so that the command can let go of what it holds before it
// ends, instead of leaving a finger or a key down.

namespace glimra::platform::interrupt {

// While a window is open, the first stop signal is only recorded, on
// whichever thread it lands: stopRequested() turns true and every pause of
// the clock ends at once. Any later stop signal ends the process by its
// default action. A signal that is ignored when the window opens stays
// ignored. Closing the window puts back the actions it replaced. One window
// at a time.
class StopWindow {
 public:
  StopWindow();
  ~StopWindow();
  StopWindow(const StopWindow&) = delete;
  StopWindow& operator=(const StopWindow&) = delete;
};

// True once a stop signal was recorded in the open window.
bool stopRequested();

// A descriptor that turns readable when a stop signal is recorded and stays
// so, for pauses to wait on; -1 when no window is open.
int wakeDescriptor();

// Waits until the descriptor is ready for this direction or a stop signal is
// recorded, as long as it takes. A blocking read or write would never see
// the signal: the window's handler is installed with SA_RESTART, so the
// kernel goes back into the call. "failed" (errno set) for a descriptor that
// can't be waited on.
enum class Direction { read, write };
enum class Ready { ready, stopped, failed };
Ready waitUntilReady(int descriptor, Direction direction);

}  // namespace glimra::platform::interrupt
