/*
 * Starts a program as a child process with an environment of its own and gathers what it prints,
 * how it ended and how long it took. The run functions are short forms of one Background object:
 * its constructor spawns the child, and wait() drains both output pipes, reaps the child and fills
 * the Result. Tests that step in part way use input() and nextLine() first, sharing the buffered
 * output and the pipe ends with wait(). DeveloperDir lays out the folder tree such a run is
 * pointed at and removes it in its destructor.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace glimra::e2e {
namespace fs = std::filesystem;

namespace {

// With GLIMRA_E2E_DOCUMENTS naming a folder, each axtree document printed
// goes there as a file of its own, for the schema check of what the tests
// produce (tests/e2e/documents_schema_test.py).
void keepDocument(const Result& r) {
  const char* folder = std::getenv("GLIMRA_E2E_DOCUMENTS");
  if (!folder || r.status != 0) return;
  // mkstemp fills in the X's inside this string, so tests that run in parallel each get a file
  // name of their own.
  std::string path = std::string(folder) + "/axtree-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp " + path);
  bool whole = write(fd, r.out.data(), r.out.size()) == static_cast<ssize_t>(r.out.size());
  close(fd);
  if (!whole) throw std::runtime_error("write " + path);
}

}  // namespace

Result runGlimra(const std::vector<std::string>& args, const Environment& env) {
  return runProgram(GLIMRA_BINARY, args, env);
}

Result runProgram(const std::string& path, const std::vector<std::string>& args, const Environment& env) {
  // wait() resets pid_, so the destructor of this temporary finds no process left to kill.
  return Background(path, args, env).wait();
}

namespace {
// A steady clock keeps deadlines and run times right when the system time is changed during a
// test.
double secondsNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
}  // namespace

Background::Background(const std::string& path, const std::vector<std::string>& args, const Environment& env)
    : axtree_(!args.empty() && args[0] == "axtree") {
  start(path, args, env, false);
}

Background::Background(const std::string& path, const std::vector<std::string>& args, const Environment& env,
                       PipedInput) {
  // A write to a program that is gone must fail, not end the tests.
  ::signal(SIGPIPE, SIG_IGN);
  start(path, args, env, true);
}

void Background::start(const std::string& path, const std::vector<std::string>& args, const Environment& env,
                       bool piped) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Only the first '=' splits, so "A=b=c" gives A the value "b=c". An entry without '=' is
    // dropped.
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // The device choice is each test's own: one left in the caller's shell
  // would send every test's input to a device the test didn't lay out.
  vars.erase("GLIMRA_DEVICE");
  // This comes after the erase above, so a test that names GLIMRA_DEVICE itself still gets it
  // through.
  for (const auto& [k, v] : env) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers are taken once envStrings is complete: growing the vector could move its strings
  // and leave earlier pointers dangling. The same holds for argStrings below.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The child's copies on 1 and 2 lose the close-on-exec flag, and the originals close. A second
  // child running at the same time so can't hold this one's write end open and delay its end of
  // output.
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Both ends close on exec: only this child gets the read end (as its
  // standard input), so closing the write end here is its end of input.
  int inPipe[2] = {-1, -1};
  if (piped && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // A runner started by nohup or as a background job passes its ignored
  // signals on; the tests expect the actions of a plain start.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  started_ = secondsNow();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The write ends must be closed here too, or read() would never report the end of output and
  // wait() would not return.
  close(outPipe[1]);
  close(errPipe[1]);
  if (piped) close(inPipe[0]);
  // A constructor that throws gets no destructor call, so the remaining pipe ends are closed by
  // hand.
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    if (piped) close(inPipe[1]);
    throw std::runtime_error("spawn " + argStrings[0]);
  }
  pid_ = pid;
  out_ = outPipe[0];
  err_ = errPipe[0];
  in_ = inPipe[1];
}

// Writes in a loop because a pipe may take only part of the bytes; it blocks while the pipe is
// full. Empty input returns true without a write.
bool Background::input(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Background::endInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Serves lines from outSoFar_ and reads more only when no whole line is left. With "ab\ncd"
// buffered it returns "ab" and moves lineStart_ to 3; "cd" waits for its line feed. If the output
// ends first, "cd" is not returned here but still appears in wait()'s result.
std::optional<std::string> Background::nextLine(double seconds) {
  const double until = secondsNow() + seconds;
  for (;;) {
    std::size_t feed = outSoFar_.find('\n', lineStart_);
    if (feed != std::string::npos) {
      std::string line = outSoFar_.substr(lineStart_, feed - lineStart_);
      lineStart_ = feed + 1;
      return line;
    }
    if (out_ < 0) return std::nullopt;
    int left = static_cast<int>((until - secondsNow()) * 1000);
    if (left <= 0) return std::nullopt;
    pollfd fd = {out_, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the time left is worked out
    // anew and ends the loop once it is used up.
    if (poll(&fd, 1, left) <= 0) continue;
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n > 0) {
      outSoFar_.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(out_);
      // The -1 tells later calls, and wait(), that this stream is finished.
      out_ = -1;
    }
  }
}

std::size_t Background::unreadOutput() const {
  int pending = 0;
  if (out_ < 0 || ioctl(out_, FIONREAD, &pending) != 0) return 0;
  return static_cast<std::size_t>(pending);
}

// A program that has already ended stays a zombie until wait() reaps it, so its pid can't have
// passed to another process when the kill is sent.
Background::~Background() {
  endInput();
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  wait();
}

void Background::signal(int sig) const {
  // The check matters after wait(): kill() with pid -1 would signal every process this user may
  // signal.
  if (pid_ >= 0) kill(pid_, sig);
}

// Meant for one call per object. It starts from what nextLine() has read, then appends the rest.
Result Background::wait() {
  Result r;
  r.out = std::move(outSoFar_);
  outSoFar_.clear();
  lineStart_ = 0;
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  // poll() skips negative descriptors, so when nextLine() has closed standard output only standard
  // error is counted.
  int open = out_ >= 0 ? 2 : 1;
  // Both pipes are drained together. Reading one to its end first could hang: the program may be
  // blocked on the other, full one.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  endInput();
  r.seconds = secondsNow() - started_;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  if (axtree_) keepDocument(r);
  return r;
}

// The input is closed before wait(), which itself closes it only after the program has ended; a
// program reading to the end of input would otherwise never finish. A failed write is ignored,
// since a program that stops reading early still has a result to check.
Result runBatch(const std::string& input, const Environment& env, const std::vector<std::string>& args) {
  Background run(GLIMRA_BINARY, args, env, Background::PipedInput{});
  run.input(input);
  run.endInput();
  return run.wait();
}

std::string readFile(const std::string& path) {
  // A file that can't be opened reads as "", which lets waitForLines() poll for a file that
  // doesn't exist yet.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string virtualSimulatorKit() {
  std::string kit = std::string(GLIMRA_DEMO_DEVELOPER_DIR) + "/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit";
  return fs::exists(kit) ? kit : "";
}

DeveloperDir::DeveloperDir(const std::string& devicesJson, bool withSimulatorKit) {
  std::string tmpl = (fs::temp_directory_path() / "glimra-e2e-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  root_ = tmpl;
  path_ = root_ + "/Xcode.app/Contents/Developer";
  writeFile(path_ + "/VirtualSimulator/devices.json", devicesJson);
  std::string kit = virtualSimulatorKit();
  if (withSimulatorKit && !kit.empty()) useSimulatorKit(kit);
}

DeveloperDir::~DeveloperDir() {
  std::error_code ec;
  // The error code form keeps a failed removal from throwing out of a destructor.
  fs::remove_all(root_, ec);
}

std::string DeveloperDir::deviceDir(const std::string& udid) const { return path_ + "/VirtualSimulator/" + udid; }

std::string DeveloperDir::deviceFile(const std::string& udid, const std::string& name) const {
  return readFile(deviceDir(udid) + "/" + name);
}

namespace {
void linkLibrary(const fs::path& dir, const std::string& libraryPath) {
  fs::create_directories(dir);
  std::error_code ec;
  // Takes away an earlier link, not the library it points to, because create_symlink fails on an
  // existing name. So a test can replace the library the constructor installed.
  fs::remove(dir / "SimulatorKit", ec);
  fs::create_symlink(libraryPath, dir / "SimulatorKit");
}
}  // namespace

void DeveloperDir::useSimulatorKit(const std::string& libraryPath) const {
  linkLibrary(fs::path(path_) / "Library/PrivateFrameworks/SimulatorKit.framework", libraryPath);
}

void DeveloperDir::useSharedSimulatorKit(const std::string& libraryPath) const {
  linkLibrary(fs::path(root_) / "Xcode.app/Contents/SharedFrameworks/SimulatorKit.framework", libraryPath);
}

std::string bootedDevices(const std::string& udid, const std::string& extra) {
  std::string device = "{\"udid\": \"" + udid + "\", \"name\": \"Virtual iPhone\", \"state\": \"Booted\"";
  if (!extra.empty()) device += ", " + extra;
  return "{\"devices\": [" + device + "}]}";
}

bool waitForLines(const std::string& path, std::size_t count, double seconds) {
  const double until = secondsNow() + seconds;
  for (;;) {
    std::string text = readFile(path);
    // Counting line feeds leaves out a last line that is still being written.
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) return true;
    if (secondsNow() > until) return false;
    usleep(2000);
  }
}

// A final line feed adds no empty entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace glimra::e2e
