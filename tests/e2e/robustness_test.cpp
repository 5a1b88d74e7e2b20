// The built binary against a few thousand generated argument vectors: every
// run ends with 0, 2 or 3 and no signal, prints only what its command may
// print, and writes nothing, the usage text or one diagnostic line to
// standard error. The device completes every send at once, and the
// generator keeps each run short (at most three taps, swipes of at most
// 100 ms, short texts), so the runs go side by side in a small pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include <glimra/sanitizers.h>
#include "text/utf8.h"

namespace glimra::e2e {
namespace {

constexpr const char* USAGE = "usage: glimra probe|tap|swipe|text|key|axtree ...\n";
constexpr std::uint64_t SEED = 0x676c696d7261;  // fixed: every run sees the same vectors

// Under AddressSanitizer each start of the tool costs ten times as much
// (full allocation stacks for the leak check), under ThreadSanitizer more
// still: fewer vectors there.
constexpr int VECTORS = sanitizers::address ? 800 : sanitizers::thread ? 200 : 2000;

const std::vector<std::string> COMMANDS = {"probe", "tap", "swipe", "text", "key", "axtree"};
const std::vector<std::string> NEAR_COMMANDS = {"",      "Probe", "TAP",   "tap ",    " tap",   "axtre",
                                                "keys",  "Text",  "swipe\t", "\xff", "t\xc3\xa4p", "-h"};
const std::vector<std::string> NUMBERS = {
    "0",       "12",         "-3.5",      "+7",        "1e3",           ".5",        "5.",
    "0x10",    "0x1p4",      "0X.8P1",    "-0x1.8p-3", "inf",           "-Infinity", "NaN",
    "nan(12)", "-nan",       "1e400",     "-1e400",    "1e-400",        "4.9e-324",  "1.7976931348623157e308",
    "-0",      "0.000001",   "1e21",      "1e300",     "9223372036854775807",        "18446744073709551616",
    "2.5",     "1.9",        "-1",        "100",       "390",           "844",       "0.5"};
const std::vector<std::string> NON_NUMBERS = {
    "",        " 5",         "5 ",        "1,5",       "12px",   "--1",   "0x",       "1e",    "in",
    "\t7",     "\x01",       "\x1b[2J",   "\x7f",      "\n",     "a\nb",  "\r\n",     "\xff\xfe",
    "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "日本", "é",  "\xe2\x84\xaa", "%s%n",
    "\\",      "\"",         "/",         "{}",        "-",      "+",     "."};
const std::vector<std::string> KEY_WORDS = {"cmd",   "shift", "ctrl", "alt", "option", "command", "return",
                                            "tab",   "space", "copy", "paste", "cmd+a", "a",      "A",
                                            "Z",     "!",     "é",    "\xe2\x84\xaa", "nosuchkey", "ESC",
                                            "Shift", "up",    ";",    "\xcd\xbe"};

// The number rule, only to keep the generated calls short: tap counts and
// swipe durations are drawn again when they would take long.
std::optional<double> number(const std::string& a) {
  if (a.empty()) return std::nullopt;
  unsigned char first = static_cast<unsigned char>(a[0]);
  if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(a.c_str(), &end);
  if (end != a.c_str() + a.size()) return std::nullopt;
  return v;
}

std::vector<double> numbers(const std::vector<std::string>& args) {
  std::vector<double> out;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (auto v = number(text::repairUtf8(args[i]))) out.push_back(*v);
  return out;
}

bool runsLong(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  std::vector<double> nums = numbers(args);
  if (args[0] == "tap" && nums.size() >= 5) {
    double n = nums[4];
    return n >= 4 && n < 0x1p63;
  }
  if (args[0] == "swipe" && nums.size() >= 6) {
    if (nums.size() == 6) return true;  // the default of 300 ms
    return nums[6] > 100 && nums[6] < 1e21;
  }
  if (args[0] == "text" && args.size() >= 2) return args[1].size() > 8;
  return false;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  std::vector<std::string> next() {
    for (;;) {
      std::vector<std::string> args = draw();
      if (!runsLong(args)) return args;
    }
  }

 private:
  std::vector<std::string> draw() {
    std::vector<std::string> args;
    int shape = pick(20);
    if (shape == 0) return args;  // no command word at all
    args.push_back(shape == 1 ? oneOf(NEAR_COMMANDS) : shape == 2 ? bytes(6) : oneOf(COMMANDS));
    const std::string command = args[0];
    int count = command == "key" ? pick(4) : pick(command == "swipe" ? 10 : 8);
    for (int i = 0; i < count; ++i) args.push_back(argument(command));
    return args;
  }

  std::string argument(const std::string& command) {
    int kind = pick(10);
    if (command == "key" && kind < 6) return oneOf(KEY_WORDS);
    if ((command == "tap" || command == "swipe") && kind < 6) return oneOf(NUMBERS);
    if (kind < 3) return oneOf(NUMBERS);
    if (kind < 6) return oneOf(NON_NUMBERS);
    if (kind < 8) return bytes(8);
    return oneOf(COMMANDS);
  }

  // Any bytes but NUL, which no argument can hold.
  std::string bytes(int most) {
    std::string s(static_cast<std::size_t>(pick(most + 1)), '\0');
    for (char& c : s) c = static_cast<char>(1 + pick(255));
    return s;
  }

  const std::string& oneOf(const std::vector<std::string>& list) { return list[static_cast<std::size_t>(pick(static_cast<int>(list.size())))]; }
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

  std::mt19937_64 random_;
};

std::string shown(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    out += " '";
    for (unsigned char c : a) {
      if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
        out += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      }
    }
    out += "'";
  }
  return out;
}

// What is wrong with one run's result, or "".
std::string judge(const std::vector<std::string>& args, const Result& r) {
  if (r.signal != 0) return "ended by signal " + std::to_string(r.signal);
  if (r.status != 0 && r.status != 2 && r.status != 3) return "status " + std::to_string(r.status);
  const std::string command = args.empty() ? "" : args[0];

  // Standard output: "ok" for probe, one JSON line for axtree, else nothing.
  if (r.status == 0 && command == "probe") {
    if (r.out != "ok\n") return "probe printed '" + r.out + "'";
  } else if (r.status == 0 && command == "axtree") {
    if (r.out.size() < 3 || r.out.front() != '{' || r.out.find('\n') != r.out.size() - 1 || r.out[r.out.size() - 2] != '}')
      return "axtree printed no single JSON line";
  } else if (!r.out.empty()) {
    return "printed '" + r.out + "'";
  }

  // Standard error: nothing, the usage text, or one diagnostic line. The
  // unknown-key line repeats the key words as they were read, line feeds and
  // all, so it is compared whole.
  if (r.err.empty() || r.err == USAGE) {
    if (r.err == USAGE && (!args.empty() || r.status != 2)) return "usage text for a command word";
    if (args.empty() && r.err != USAGE) return "no usage text without a command word";
    return r.status == 3 ? "status 3 without a diagnostic" : "";
  }
  if (r.status == 0) return "status 0 with a diagnostic";
  if (command == "key" && r.err.rfind("glimra: unknown-key ", 0) == 0) {
    std::string line = "glimra: unknown-key ";
    for (std::size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + text::repairUtf8(args[i]);
    if (r.err != line + "\n") return "unknown-key line '" + r.err + "'";
    return r.status == 2 ? "" : "unknown-key with status " + std::to_string(r.status);
  }
  if (r.err.rfind("glimra: ", 0) != 0 || r.err.back() != '\n' || r.err.find('\n') != r.err.size() - 1)
    return "standard error '" + r.err + "'";
  std::string reason = r.err.substr(8, r.err.size() - 9);
  if (reason.empty() || reason.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != std::string::npos)
    return "reason '" + reason + "'";
  // The device is healthy: only the argument checks may fail.
  if (r.status != 2) return "status " + std::to_string(r.status) + " with '" + reason + "'";
  return "";
}

// A small accessible app, so that axtree writes a whole document.
std::string devices() {
  return bootedDevices("D1", R"("accessibility": {"frontmost": {"accessibilityRole": "AXApplication",)"
                             R"( "accessibilityLabel": "Robust", "accessibilityFrame": [0, 0, 390, 844],)"
                             R"( "accessibilityChildren": [{"accessibilityRole": "AXButton", "accessibilityLabel": "Go"}]}})");
}

TEST(Robustness, GeneratedArgumentVectors) {
  Generator generate(SEED);
  std::vector<std::vector<std::string>> vectors;
  for (int i = 0; i < VECTORS; ++i) vectors.push_back(generate.next());

  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 12u);
  std::atomic<std::size_t> nextIndex{0};
  std::mutex mutex;
  std::vector<std::string> faults;
  std::vector<int> statuses(4, 0);

  auto worker = [&] {
    DeveloperDir dir(devices());
    // Child processes check leaks only in one run of ten: a full leak check
    // needs slow allocation stacks throughout, and the other end-to-end
    // tests check every command's normal path for leaks anyway.
    Environment fast = dir.env();
    fast["ASAN_OPTIONS"] = "detect_leaks=0:fast_unwind_on_malloc=1";
    for (std::size_t i; (i = nextIndex++) < vectors.size();) {
      Result r = runGlimra(vectors[i], i % 10 == 0 ? dir.env() : fast);
      std::string fault = judge(vectors[i], r);
      std::lock_guard<std::mutex> lock(mutex);
      if (r.status >= 0 && r.status <= 3) ++statuses[static_cast<std::size_t>(r.status)];
      if (!fault.empty()) faults.push_back("glimra" + shown(vectors[i]) + ": " + fault + "\n  stderr: " + r.err);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();

  for (std::size_t i = 0; i < faults.size() && i < 20; ++i) ADD_FAILURE() << faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << vectors.size() << " runs went wrong";
  // The mix reaches both the commands' work and their argument checks.
  EXPECT_GT(statuses[0], VECTORS / 10);
  EXPECT_GT(statuses[2], VECTORS / 10);
  std::printf("runs: %zu, status 0: %d, 2: %d, 3: %d\n", vectors.size(), statuses[0], statuses[2], statuses[3]);
}

}  // namespace
}  // namespace glimra::e2e
