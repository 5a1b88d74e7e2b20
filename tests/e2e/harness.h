#pragma once
// Runs the built glimra binary as a child process against temporary
// developer directories laid out from the virtual simulator.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace glimra::e2e {

struct Result {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out, err;
  double seconds = 0;  // wall time of the run
};

// Environment changes for one run: a value sets the variable, nothing unsets it.
using Environment = std::map<std::string, std::optional<std::string>>;

// Runs glimra with these arguments (after argv[0]).
Result runGlimra(const std::vector<std::string>& args, const Environment& env = {});
// Runs another program of the build by its path the same way.
Result runProgram(const std::string& path, const std::vector<std::string>& args, const Environment& env = {});

// A program running in the background, for tests that signal it part way.
// It starts with SIGINT, SIGTERM and SIGHUP at their default actions and
// none blocked, whatever the test runner inherited.
class Background {
 public:
  Background(const std::string& path, const std::vector<std::string>& args, const Environment& env = {});
  // The same with standard input a pipe that the test writes (input(),
  // endInput()) in place of /dev/null, for a batch fed line by line.
  struct PipedInput {};
  Background(const std::string& path, const std::vector<std::string>& args, const Environment& env, PipedInput);
  // Kills and reaps a program that was not waited for.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  int pid() const { return pid_; }
  void signal(int sig) const;
  // Waits for its end and collects its output (all of standard output,
  // also what nextLine() already gave). The piped input stays open until
  // the program ended: a batch waits for its end of input (endInput()).
  Result wait();

  // Writes all these bytes to the piped input; false when the program no
  // longer reads it.
  bool input(const std::string& bytes);
  // Closes the piped input: the program reads its end.
  void endInput();
  // The next line of standard output, without its line feed, waiting up to
  // this long for it; nothing when the output ended or the time ran out.
  std::optional<std::string> nextLine(double seconds = 20);
  // How many bytes of standard output are written and not read yet: a
  // test that reads nothing sees the pipe fill.
  std::size_t unreadOutput() const;

 private:
  void start(const std::string& path, const std::vector<std::string>& args, const Environment& env, bool piped);

  int pid_ = -1;
  int out_ = -1, err_ = -1, in_ = -1;
  std::string outSoFar_;        // standard output read by nextLine()
  std::size_t lineStart_ = 0;   // where the next line of it starts
  double started_ = 0;
  bool axtree_ = false;
};

// Runs glimra batch (or glimra with these arguments) on this input, which it
// reads to its end.
Result runBatch(const std::string& input, const Environment& env, const std::vector<std::string>& args = {"batch"});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// The virtual SimulatorKit of the build, "" when it was not built.
std::string virtualSimulatorKit();

// A temporary developer directory, removed when it goes: the virtual
// SimulatorKit (when built) in the Xcode 26 layout and
// VirtualSimulator/devices.json. It lies two levels below a temporary folder
// of its own (<folder>/Xcode.app/Contents/Developer), so that the
// SharedFrameworks folder beside it (the Xcode 27 layout) is this
// directory's alone.
class DeveloperDir {
 public:
  explicit DeveloperDir(const std::string& devicesJson, bool withSimulatorKit = true);
  ~DeveloperDir();
  DeveloperDir(const DeveloperDir&) = delete;
  DeveloperDir& operator=(const DeveloperDir&) = delete;

  const std::string& path() const { return path_; }
  // The state folder of the device with this udid.
  std::string deviceDir(const std::string& udid) const;
  // A file of a device's state folder, "" when missing.
  std::string deviceFile(const std::string& udid, const std::string& name) const;
  // Environment that points glimra at this directory.
  Environment env() const { return {{"GLIMRA_DEVELOPER_DIR", path_}}; }
  // Installs another library as this directory's SimulatorKit, in its own
  // Library/PrivateFrameworks (Xcode 26 and older).
  void useSimulatorKit(const std::string& libraryPath) const;
  // Installs a library as the SimulatorKit of the SharedFrameworks folder
  // beside this directory (Xcode 27 and later).
  void useSharedSimulatorKit(const std::string& libraryPath) const;

 private:
  std::string root_;  // the temporary folder that holds it all
  std::string path_;
};

// One booted device with the given udid and extra JSON members ("" or
// e.g. "\"hid\": {...}").
std::string bootedDevices(const std::string& udid = "D1", const std::string& extra = "");

std::vector<std::string> lines(const std::string& text);

// Waits up to this long for a file to hold at least this many whole lines;
// false when it doesn't in time.
bool waitForLines(const std::string& path, std::size_t count, double seconds = 20);

}  // namespace glimra::e2e
