// Every diagnostic of the tool and every failure reason of axtree, each
// reached from the command line, with the exact status and both output
// streams: one table. The frameworks' own failures come from fixture
// libraries: a SimulatorKit put in the developer directory, or a
// translation framework found through the fixture system root (a second
// build of the tool whose framework is whatever library a run names
// libglimra_translation_under_test.so on LD_LIBRARY_PATH).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/hid_log.h"
#include <glimra/sanitizers.h>

namespace glimra::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* USAGE = "usage: glimra probe|tap|swipe|text|key|axtree ...\n";
const std::string TAP = "tap 10 20 100 200";

std::string fixture(const std::string& name) { return std::string(GLIMRA_FIXTURE_DIR) + "/" + name + ".so"; }

std::string failedDocument(const std::string& reason) { return R"({"screen":[0,0],"error":")" + reason + "\"}\n"; }

// A device that answers accessibility requests with this frontmost element.
std::string accessible(const std::string& frontmost) {
  return bootedDevices("D1", R"("accessibility": {"frontmost": )" + frontmost + "}");
}

// A row's framework fields: the virtual framework, or none at all; any
// other value names a fixture library.
const std::string VIRTUAL_FRAMEWORK = "";
const std::string NO_FRAMEWORK = "-";
// A row's devices field: no device set file at all.
const std::string NO_DEVICE_SET = "";

// One run: where it happens, then what it must give. Written with
// designated initialisers, naming only what differs from a plain run on one
// booted device. (The streams are out and err: stdout and stderr are macros
// of the C library.)
struct Row {
  std::string name;
  std::vector<std::string> args;
  // The device set file.
  std::string devices = bootedDevices();
  bool noDeveloperDir = false;  // GLIMRA_DEVELOPER_DIR unset
  Environment env = {};
  // SimulatorKit, put in the developer directory.
  std::string kit = VIRTUAL_FRAMEWORK;
  // The translation framework: other than the virtual one, the tool looks
  // in the fixture system root, where this fixture library is the
  // framework.
  std::string translation = VIRTUAL_FRAMEWORK;
  // SIGTERM once the device logged this many messages.
  std::optional<std::size_t> stopAfter = std::nullopt;

  int status = -1;  // matches no run: every row names its own
  std::string out = "", err = "";
  std::optional<std::size_t> sent = std::nullopt;  // HID messages the device received
};

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<Row> matrix() {
  const std::string demo = R"({"accessibilityRole": "AXApplication", "accessibilityLabel": "Matrix", "accessibilityFrame": [0, 0, 390, 844]})";
  const std::string demoDocument =
      R"({"screen":[390,844],"root":{"role":"AXApplication","label":"Matrix","value":"","identifier":"",)"
      R"("frame":[0,0,390,844],"enabled":true,"actions":[],"children":[]}})"
      "\n";
  auto fake = [](const std::string& mode) { return Environment{{"GLIMRA_FAKE_TRANSLATION", mode}}; };
  return {
      // The command line.
      {.name = "no command word: the usage text", .args = {}, .status = 2, .err = USAGE},
      {.name = "unknown command word", .args = {"Probe"}, .status = 2},
      {.name = "empty command word", .args = {""}, .status = 2},
      {.name = "tap with three numbers", .args = words("tap 100 200 390"), .status = 2, .sent = 0},
      {.name = "swipe with five numbers", .args = words("swipe 1 2 3 4 5"), .status = 2, .sent = 0},
      {.name = "text without its argument", .args = {"text"}, .status = 2, .sent = 0},
      {.name = "key without an argument", .args = {"key"}, .status = 2, .err = "glimra: unknown-key \n", .sent = 0},
      {.name = "key that does not resolve", .args = words("key cmd nosuchkey"),
       .status = 2, .err = "glimra: unknown-key cmd nosuchkey\n", .sent = 0},
      {.name = "key words are written as read, repaired", .args = {"key", "\xff", "a\tb"},
       .status = 2, .err = "glimra: unknown-key \xEF\xBF\xBD a\tb\n"},
      {.name = "tap count that is not a 64-bit integer", .args = words(TAP + " nan"),
       .status = 2, .err = "glimra: invalid-count\n", .sent = 0},
      {.name = "swipe duration without a step count", .args = words("swipe 1 2 3 4 10 10 inf"),
       .status = 2, .err = "glimra: invalid-duration\n", .sent = 0},
      {.name = "swipe duration without an interval", .args = words("swipe 1 2 3 4 10 10 -5"),
       .status = 2, .err = "glimra: invalid-duration\n", .sent = 0},

      // Discovery, before the arguments are looked at.
      {.name = "no developer directory", .args = {"probe"}, .devices = NO_DEVICE_SET, .noDeveloperDir = true,
       .env = {{"GLIMRA_VIRTUAL_XCODE_SELECT", "blank"}},
       .status = 3, .err = "glimra: no-developer-dir\n"},
      {.name = "xcode-select fails: its own line first", .args = {}, .devices = NO_DEVICE_SET, .noDeveloperDir = true,
       .env = {{"GLIMRA_VIRTUAL_XCODE_SELECT", "fail"}},
       .status = 3, .err = "xcode-select: error: unable to get active developer directory\nglimra: no-developer-dir\n"},
      {.name = "no booted device, even without a command word", .args = {},
       .devices = R"({"devices": [{"udid": "D1", "name": "Off", "state": "Shutdown"}]})",
       .status = 3, .err = "glimra: no-booted-device\n"},
      {.name = "no device set", .args = {"probe"}, .devices = NO_DEVICE_SET,
       .status = 3, .err = "glimra: no-booted-device\n"},
      {.name = "GLIMRA_DEVICE names no device", .args = {},
       .env = {{"GLIMRA_DEVICE", "5A1E0C3B-0000-4000-8000-0000000000FF"}},
       .status = 3, .err = "glimra: no-such-device\n"},
      {.name = "GLIMRA_DEVICE names a device that is not booted", .args = words(TAP),
       .devices = R"({"devices": [{"udid": "5A1E0C3B-0000-4000-8000-0000000000C3", "state": "Shutdown"}]})",
       .env = {{"GLIMRA_DEVICE", "5a1e0c3b-0000-4000-8000-0000000000c3"}},
       .status = 3, .err = "glimra: device-not-booted\n"},
      {.name = "GLIMRA_DEVICE set, no device set", .args = {"probe"}, .devices = NO_DEVICE_SET,
       .env = {{"GLIMRA_DEVICE", "5A1E0C3B-0000-4000-8000-0000000000FF"}},
       .status = 3, .err = "glimra: no-booted-device\n"},

      // Opening the HID client.
      {.name = "no SimulatorKit", .args = {"probe"}, .kit = NO_FRAMEWORK,
       .status = 3, .err = "glimra: no-simulatorkit\n"},
      {.name = "no touch builder", .args = {"probe"}, .kit = "no_mouse_builder",
       .status = 3, .err = "glimra: no-mouse-builder\n"},
      {.name = "no keyboard builder", .args = words("key return"), .kit = "no_keyboard_builder",
       .status = 3, .err = "glimra: no-keyboard-builder\n"},
      {.name = "no client class", .args = {"probe"}, .kit = "no_hid_class",
       .status = 3, .err = "glimra: no-hid-class\n"},
      {.name = "client class not an NSObject", .args = {"probe"}, .kit = "hid_root_class",
       .status = 3, .err = "glimra: no-hid-class\n"},
      {.name = "alloc gives nil", .args = {"probe"}, .kit = "hid_alloc_nil",
       .status = 3, .err = "glimra: no-hid-class\n"},
      {.name = "alloc gives a class", .args = {"probe"}, .kit = "hid_alloc_class",
       .status = 3, .err = "glimra: no-hid-class\n"},
      {.name = "no initialiser", .args = {"probe"}, .kit = "no_hid_init", .status = 3, .err = "glimra: no-hid-init\n"},
      {.name = "initialiser fails without an error", .args = {"probe"},
       .devices = bootedDevices("D1", R"("hid": {"initFails": true})"),
       .status = 3, .err = "glimra: hid-init-failed: unknown\n"},
      {.name = "initialiser fails with an error", .args = words(TAP),
       .devices = bootedDevices("D1", R"("hid": {"initFails": true, "initError": "device is busy"})"),
       .status = 3, .err = "glimra: hid-init-failed: device is busy\n", .sent = 0},
      {.name = "no send method", .args = {"text", "a"}, .kit = "no_hid_send",
       .status = 3, .err = "glimra: no-hid-send\n", .sent = 0},

      // Delivery.
      {.name = "completion never comes", .args = words(TAP),
       .devices = bootedDevices("D1", R"("hid": {"neverComplete": true})"),
       .status = 3, .err = "glimra: hid-send-timeout\n", .sent = 1},
      {.name = "completion with an error", .args = {"text", "ab"},
       .devices = bootedDevices("D1", R"("hid": {"completionError": "link lost", "failFrom": 3})"),
       .status = 3, .err = "glimra: hid-send-error: link lost\n", .sent = 3},
      {.name = "completion with an empty description", .args = words("key return"),
       .devices = bootedDevices("D1", R"("hid": {"completionError": ""})"),
       .status = 3, .err = "glimra: hid-send-error: \n", .sent = 1},

      // The transport. (The failures that take the session's retries to
      // reach, 16 s and more each, run side by side in coredevice_test.cpp.)
      {.name = "GLIMRA_HID names no transport, even without a command word", .args = {},
       .env = {{"GLIMRA_HID", "AUTO"}},
       .status = 3, .err = "glimra: unknown-hid-transport\n"},
      {.name = "GLIMRA_HID names no transport, for axtree", .args = {"axtree"}, .devices = accessible(demo),
       .env = {{"GLIMRA_HID", "auto "}},
       .status = 3, .err = "glimra: unknown-hid-transport\n"},
      {.name = "CoreDevice forced, no service vended", .args = {"probe"}, .env = {{"GLIMRA_HID", "coredevice"}},
       .status = 3, .err = "glimra: no-hid-service\n", .sent = 0},
      {.name = "CoreDevice forced, no lookup call", .args = words(TAP),
       .devices = bootedDevices("D1", R"("dtuhid": {"noLookup": true})"), .env = {{"GLIMRA_HID", "coredevice"}},
       .status = 3, .err = "glimra: no-hid-service\n", .sent = 0},
      // The fixture system root's libxpc lacks the simulator calls.
      {.name = "CoreDevice forced, libxpc without its simulator calls", .args = {"probe"},
       .devices = bootedDevices("D1", R"("dtuhid": {})"), .env = {{"GLIMRA_HID", "coredevice"}},
       .translation = NO_FRAMEWORK,
       .status = 3, .err = "glimra: no-xpc-sim\n", .sent = 0},
      {.name = "CoreDevice barrier never completes", .args = words(TAP),
       .devices = bootedDevices("D1", R"("dtuhid": {"stallAfter": 2})"),
       .status = 3, .err = "glimra: hid-send-timeout\n", .sent = 0},
      {.name = "CoreDevice connection interrupted", .args = {"text", "ab"},
       .devices = bootedDevices("D1", R"("dtuhid": {"interruptAfter": 3})"),
       .status = 3, .err = "glimra: hid-send-error: Connection interrupted\n", .sent = 0},
      {.name = "CoreDevice probe", .args = {"probe"}, .devices = bootedDevices("D1", R"("dtuhid": {})"),
       .status = 0, .out = "ok\n", .sent = 0},

      // A stop signal in the middle of input: what is down is released.
      // (The slow completion is the window the signal must land in, wide
      // enough for a loaded machine.)
      {.name = "stopped with the touch down", .args = words(TAP),
       .devices = bootedDevices("D1", R"("hid": {"completionMs": 1000})"), .stopAfter = 1,
       .status = 3, .err = "glimra: input-interrupted\n", .sent = 2},
      {.name = "stopped, and the release fails", .args = words(TAP),
       .devices = bootedDevices("D1", R"("hid": {"completionMs": 1000, "completionError": "lost", "failFrom": 2})"),
       .stopAfter = 1,
       .status = 3, .err = "glimra: hid-send-error: lost\n", .sent = 2},
      {.name = "stopped during the last message", .args = words("key return"),
       .devices = bootedDevices("D1", R"("hid": {"completionMs": 300})"), .stopAfter = 2,
       .status = 0, .sent = 2},

      // Success, for the contrast.
      {.name = "probe", .args = {"probe", "extra"}, .status = 0, .out = "ok\n", .sent = 0},
      {.name = "tap", .args = words(TAP), .status = 0, .sent = 2},
      {.name = "axtree", .args = {"axtree", "extra"}, .devices = accessible(demo), .status = 0, .out = demoDocument},

      // axtree: every failure is a document, with status 0.
      {.name = "translation framework can't be loaded", .args = {"axtree"}, .devices = accessible(demo),
       .translation = NO_FRAMEWORK,
       .status = 0, .out = failedDocument("no-accessibility-framework")},
      {.name = "no AXPTranslator class", .args = {"axtree"}, .devices = accessible(demo),
       .translation = "translation_without_translator",
       .status = 0, .out = failedDocument("no-accessibility-framework")},
      {.name = "AXPTranslator not derived from NSObject", .args = {"axtree"}, .devices = accessible(demo),
       .translation = "translation_root_translator",
       .status = 0, .out = failedDocument("no-accessibility-framework")},
      {.name = "sharedInstance gives nil", .args = {"axtree"}, .devices = accessible(demo), .env = fake("nil-shared"),
       .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-accessibility-framework")},
      {.name = "sharedInstance gives a class", .args = {"axtree"}, .devices = accessible(demo),
       .env = fake("class-shared"), .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-accessibility-framework")},
      {.name = "device without the request operation", .args = {"axtree"},
       .status = 0, .out = failedDocument("no-accessibility-api")},
      {.name = "translator lacks the frontmost method", .args = {"axtree"}, .devices = accessible(demo),
       .env = fake("no-frontmost"), .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-frontmost-selector")},
      {.name = "no implementation of the frontmost method", .args = {"axtree"}, .devices = accessible(demo),
       .env = fake("null-frontmost"), .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-frontmost-selector")},
      {.name = "no frontmost application", .args = {"axtree"}, .devices = accessible("null"),
       .status = 0, .out = failedDocument("no-translation-object")},
      {.name = "frontmost call gives nil", .args = {"axtree"}, .devices = accessible(demo),
       .env = fake("nil-translation"), .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-translation-object")},
      {.name = "frontmost call raises", .args = {"axtree"}, .devices = accessible(demo),
       .env = fake("raise-translation"), .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-translation-object")},
      {.name = "frontmost call gives a class", .args = {"axtree"}, .devices = accessible(demo),
       .env = fake("class-translation"), .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-translation-object")},
      {.name = "translator lacks the element method", .args = {"axtree"}, .devices = accessible(demo),
       .env = fake("no-element"), .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-element-selector")},
      {.name = "no implementation of the element method", .args = {"axtree"}, .devices = accessible(demo),
       .env = fake("null-element"), .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-element-selector")},
      {.name = "element call gives nil", .args = {"axtree"}, .devices = accessible(demo), .env = fake("nil-element"),
       .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-root-element")},
      {.name = "element call gives a class", .args = {"axtree"}, .devices = accessible(demo),
       .env = fake("class-element"), .translation = "fake_translation",
       .status = 0, .out = failedDocument("no-root-element")},
      {.name = "a number that is not finite: the fallback document", .args = {"axtree"},
       .devices = accessible(R"({"accessibilityChildren": [{"accessibilityFrame": [0, "nan", 1, 1]}]})"),
       .status = 0, .out = R"({"screen":[0,0],"root":null,"error":"encode-failed"})" "\n"},
      {.name = "a fixture framework that works, for the contrast", .args = {"axtree"}, .devices = accessible(demo),
       .env = fake("ok"), .translation = "fake_translation",
       .status = 0,
       .out = R"({"screen":[300,400],"root":{"role":"","label":"","value":"","identifier":"","frame":[10,20,300,400],)"
              R"("enabled":true,"actions":[],"children":[]}})"
              "\n"},
  };
}

// One row's run, in its own developer directory and library folder.
std::string check(const Row& row) {
  std::unique_ptr<DeveloperDir> dir;
  Environment env = row.env;
  if (row.noDeveloperDir) {
    env["GLIMRA_DEVELOPER_DIR"] = std::nullopt;
  } else {
    dir = std::make_unique<DeveloperDir>(row.devices, row.kit != NO_FRAMEWORK);
    if (row.devices == NO_DEVICE_SET) fs::remove_all(dir->path() + "/VirtualSimulator");
    if (row.kit != NO_FRAMEWORK && row.kit != VIRTUAL_FRAMEWORK) dir->useSimulatorKit(fixture(row.kit));
    env["GLIMRA_DEVELOPER_DIR"] = dir->path();
  }
  std::string binary = GLIMRA_BINARY;
  std::string libraries;
  if (row.translation != VIRTUAL_FRAMEWORK) {
    binary = GLIMRA_FIXTURE_ROOT_BINARY;
    libraries = (dir ? dir->path() : fs::temp_directory_path().string()) + "/translation-under-test";
    fs::create_directories(libraries);
    if (row.translation != NO_FRAMEWORK)
      fs::create_symlink(fixture(row.translation), libraries + "/libglimra_translation_under_test.so");
    env["LD_LIBRARY_PATH"] = libraries;
  }
  Result r;
  if (row.stopAfter && dir) {
    Background run(binary, row.args, env);
    if (waitForLines(dir->deviceDir("D1") + "/hid.log", *row.stopAfter)) run.signal(SIGTERM);
    r = run.wait();
  } else {
    r = runProgram(binary, row.args, env);
  }
  std::string faults;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) faults += "\n  " + what;
  };
  expect(r.signal == 0, "ended by signal " + std::to_string(r.signal));
  expect(r.status == row.status, "status " + std::to_string(r.status) + ", expected " + std::to_string(row.status));
  expect(r.out == row.out, "stdout '" + r.out + "', expected '" + row.out + "'");
  expect(r.err == row.err, "stderr '" + r.err + "', expected '" + row.err + "'");
  if (row.sent && dir) {
    std::size_t sent = messages(*dir).size();
    expect(sent == *row.sent, std::to_string(sent) + " messages sent, expected " + std::to_string(*row.sent));
  }
  return faults;
}

// ThreadSanitizer's runtime defers a signal that reaches a thread outside a
// blocking call to that thread's next call it intercepts; during a command's
// first message (when the dispatch threads start) it was seen to hold one
// past the command's end. The stop rows run in the plain and ASan builds; the
// handler's threads meet under ThreadSanitizer in the StopWindow unit tests.
bool stopRowsRunHere() { return !sanitizers::thread; }

// The rows run side by side: one of them waits out the 5-second deadline.
TEST(FaultMatrix, EveryDiagnosticAndFailureReasonFromTheCommandLine) {
  std::vector<Row> rows = matrix();
  if (!stopRowsRunHere()) std::erase_if(rows, [](const Row& row) { return row.stopAfter.has_value(); });
  std::vector<std::string> faults(rows.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < 8; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < rows.size();) faults[i] = check(rows[i]);
    });
  }
  for (std::thread& t : pool) t.join();
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(faults[i], "") << rows[i].name;
}


}  // namespace
}  // namespace glimra::e2e
