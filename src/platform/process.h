#pragma once
// The process environment and child programs.

#include <optional>
#include <string>
#include <vector>

namespace glimra::platform::process {

// Opens /dev/null on each of standard input, output and error that is
// closed. Called before anything else is opened: otherwise the next file or
// pipe takes descriptor 0, 1 or 2, and a child started with its output in a
// pipe closes its own new standard output (the dup2 onto 1 is followed by
// the close of the pipe's end, which is then 1 itself).
void openClosedStandardStreams();

// Sets SIGPIPE to be ignored, so that a reader that goes away (a closed
// pipe) makes a write fail instead of ending the process by a signal. Called
// first thing in main: nothing on macOS ignores it for us. Children started
// by runCapturingOutput get the default action back.
void ignoreBrokenPipe();

// An absolute system path below the build's system root (empty on macOS,
// the virtual system root of the Linux build).
std::string systemPath(const std::string& absolutePath);

// The value of an environment variable, matched by its exact name; set but
// empty is "" and unset is nothing.
std::optional<std::string> environment(const char* name);

// Ends the process at once with this status, through exit(), which flushes
// buffered output.
[[noreturn]] void exitNow(int status);

// In a leak-checking build, reports every allocation that nothing refers to
// any more and fails the process if there is one; elsewhere nothing. Called
// where a normal path has released all it made, before exit handlers run
// (GNUstep's drop references to objects it keeps, which a check at exit
// would report as leaks). Each host's is in its host file: Linux checks in
// the AddressSanitizer builds; Apple's AddressSanitizer has no leak check.
void checkLeaks();

// Runs the program at an absolute path (posix_spawn: no shell, no PATH
// search) with these arguments after argv[0]. Its standard input, standard
// error, environment and working directory are ours, SIGPIPE has its default
// action; its standard output goes
// to a pipe that is read to its end. Waits for it without a time-out. Gives
// the output bytes when it exited with status 0, and nothing when it exited
// otherwise or could not be started.
std::optional<std::string> runCapturingOutput(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace glimra::platform::process
