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

struct Row {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out, err;
  // Where the run happens. Devices: the device set file; "" for none at all.
  std::string devices = bootedDevices();
  // SimulatorKit: "" the virtual one, "-" none, else a fixture library.
  std::string kit = "";
  Environment env = {};
  // The translation framework: "" the virtual one; otherwise the tool
  // looks in the fixture system root, where this fixture library is the
  // framework ("-": no library there at all).
  std::string translation = "";
  std::optional<std::size_t> sent = std::nullopt;  // HID messages the device received
  bool noDeveloperDir = false;                     // GLIMRA_DEVELOPER_DIR unset
  // SIGTERM once the device logged this many messages.
  std::optional<std::size_t> stopAfter = std::nullopt;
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
      {"no command word: the usage text", {}, 2, "", USAGE},
      {"unknown command word", {"Probe"}, 2, "", ""},
      {"empty command word", {""}, 2, "", ""},
      {"tap with three numbers", words("tap 100 200 390"), 2, "", "", bootedDevices(), "", {}, "", 0},
      {"swipe with five numbers", words("swipe 1 2 3 4 5"), 2, "", "", bootedDevices(), "", {}, "", 0},
      {"text without its argument", {"text"}, 2, "", "", bootedDevices(), "", {}, "", 0},
      {"key without an argument", {"key"}, 2, "", "glimra: unknown-key \n", bootedDevices(), "", {}, "", 0},
      {"key that does not resolve", words("key cmd nosuchkey"), 2, "", "glimra: unknown-key cmd nosuchkey\n",
       bootedDevices(), "", {}, "", 0},
      {"key words are written as read, repaired", {"key", "\xff", "a\tb"}, 2, "",
       "glimra: unknown-key \xEF\xBF\xBD a\tb\n"},
      {"tap count that is not a 64-bit integer", words(TAP + " nan"), 2, "", "glimra: invalid-count\n",
       bootedDevices(), "", {}, "", 0},
      {"swipe duration without a step count", words("swipe 1 2 3 4 10 10 inf"), 2, "", "glimra: invalid-duration\n",
       bootedDevices(), "", {}, "", 0},
      {"swipe duration without an interval", words("swipe 1 2 3 4 10 10 -5"), 2, "", "glimra: invalid-duration\n",
       bootedDevices(), "", {}, "", 0},

      // Discovery, before the arguments are looked at.
      {"no developer directory", {"probe"}, 3, "", "glimra: no-developer-dir\n", "", "", {{"GLIMRA_VIRTUAL_XCODE_SELECT", "blank"}},
       "", std::nullopt, true},
      {"xcode-select fails: its own line first", {}, 3, "",
       "xcode-select: error: unable to get active developer directory\nglimra: no-developer-dir\n", "", "",
       {{"GLIMRA_VIRTUAL_XCODE_SELECT", "fail"}}, "", std::nullopt, true},
      {"no booted device, even without a command word", {}, 3, "", "glimra: no-booted-device\n",
       R"({"devices": [{"udid": "D1", "name": "Off", "state": "Shutdown"}]})"},
      {"no device set", {"probe"}, 3, "", "glimra: no-booted-device\n", ""},
      {"GLIMRA_DEVICE names no device", {}, 3, "", "glimra: no-such-device\n", bootedDevices(), "",
       {{"GLIMRA_DEVICE", "5A1E0C3B-0000-4000-8000-0000000000FF"}}},
      {"GLIMRA_DEVICE names a device that is not booted", words(TAP), 3, "", "glimra: device-not-booted\n",
       R"({"devices": [{"udid": "5A1E0C3B-0000-4000-8000-0000000000C3", "state": "Shutdown"}]})", "",
       {{"GLIMRA_DEVICE", "5a1e0c3b-0000-4000-8000-0000000000c3"}}},
      {"GLIMRA_DEVICE set, no device set", {"probe"}, 3, "", "glimra: no-booted-device\n", "", "",
       {{"GLIMRA_DEVICE", "5A1E0C3B-0000-4000-8000-0000000000FF"}}},

      // Opening the HID client.
      {"no SimulatorKit", {"probe"}, 3, "", "glimra: no-simulatorkit\n", bootedDevices(), "-"},
      {"no touch builder", {"probe"}, 3, "", "glimra: no-mouse-builder\n", bootedDevices(), "no_mouse_builder"},
      {"no keyboard builder", words("key return"), 3, "", "glimra: no-keyboard-builder\n", bootedDevices(),
       "no_keyboard_builder"},
      {"no client class", {"probe"}, 3, "", "glimra: no-hid-class\n", bootedDevices(), "no_hid_class"},
      {"client class not an NSObject", {"probe"}, 3, "", "glimra: no-hid-class\n", bootedDevices(), "hid_root_class"},
      {"alloc gives nil", {"probe"}, 3, "", "glimra: no-hid-class\n", bootedDevices(), "hid_alloc_nil"},
      {"alloc gives a class", {"probe"}, 3, "", "glimra: no-hid-class\n", bootedDevices(), "hid_alloc_class"},
      {"no initialiser", {"probe"}, 3, "", "glimra: no-hid-init\n", bootedDevices(), "no_hid_init"},
      {"initialiser fails without an error", {"probe"}, 3, "", "glimra: hid-init-failed: unknown\n",
       bootedDevices("D1", R"("hid": {"initFails": true})")},
      {"initialiser fails with an error", words(TAP), 3, "", "glimra: hid-init-failed: device is busy\n",
       bootedDevices("D1", R"("hid": {"initFails": true, "initError": "device is busy"})"), "", {}, "", 0},
      {"no send method", {"text", "a"}, 3, "", "glimra: no-hid-send\n", bootedDevices(), "no_hid_send", {}, "", 0},

      // Delivery.
      {"completion never comes", words(TAP), 3, "", "glimra: hid-send-timeout\n",
       bootedDevices("D1", R"("hid": {"neverComplete": true})"), "", {}, "", 1},
      {"completion with an error", {"text", "ab"}, 3, "", "glimra: hid-send-error: link lost\n",
       bootedDevices("D1", R"("hid": {"completionError": "link lost", "failFrom": 3})"), "", {}, "", 3},
      {"completion with an empty description", words("key return"), 3, "", "glimra: hid-send-error: \n",
       bootedDevices("D1", R"("hid": {"completionError": ""})"), "", {}, "", 1},

      // A stop signal in the middle of input: what is down is released.
      {"stopped with the touch down", words(TAP), 3, "", "glimra: input-interrupted\n",
       bootedDevices("D1", R"("hid": {"completionMs": 300})"), "", {}, "", 2, false, 1},
      {"stopped, and the release fails", words(TAP), 3, "", "glimra: hid-send-error: lost\n",
       bootedDevices("D1", R"("hid": {"completionMs": 300, "completionError": "lost", "failFrom": 2})"), "", {}, "", 2,
       false, 1},
      {"stopped during the last message", words("key return"), 0, "", "",
       bootedDevices("D1", R"("hid": {"completionMs": 300})"), "", {}, "", 2, false, 2},

      // Success, for the contrast.
      {"probe", {"probe", "extra"}, 0, "ok\n", "", bootedDevices(), "", {}, "", 0},
      {"tap", words(TAP), 0, "", "", bootedDevices(), "", {}, "", 2},
      {"axtree", {"axtree", "extra"}, 0, demoDocument, "", accessible(demo)},

      // axtree: every failure is a document, with status 0.
      {"translation framework can't be loaded", {"axtree"}, 0, failedDocument("no-accessibility-framework"), "",
       accessible(demo), "", {}, "-"},
      {"no AXPTranslator class", {"axtree"}, 0, failedDocument("no-accessibility-framework"), "", accessible(demo), "",
       {}, "translation_without_translator"},
      {"AXPTranslator not derived from NSObject", {"axtree"}, 0, failedDocument("no-accessibility-framework"), "",
       accessible(demo), "", {}, "translation_root_translator"},
      {"sharedInstance gives nil", {"axtree"}, 0, failedDocument("no-accessibility-framework"), "", accessible(demo),
       "", fake("nil-shared"), "fake_translation"},
      {"sharedInstance gives a class", {"axtree"}, 0, failedDocument("no-accessibility-framework"), "",
       accessible(demo), "", fake("class-shared"), "fake_translation"},
      {"device without the request operation", {"axtree"}, 0, failedDocument("no-accessibility-api"), ""},
      {"translator lacks the frontmost method", {"axtree"}, 0, failedDocument("no-frontmost-selector"), "",
       accessible(demo), "", fake("no-frontmost"), "fake_translation"},
      {"no implementation of the frontmost method", {"axtree"}, 0, failedDocument("no-frontmost-selector"), "",
       accessible(demo), "", fake("null-frontmost"), "fake_translation"},
      {"no frontmost application", {"axtree"}, 0, failedDocument("no-translation-object"), "", accessible("null")},
      {"frontmost call gives nil", {"axtree"}, 0, failedDocument("no-translation-object"), "", accessible(demo), "",
       fake("nil-translation"), "fake_translation"},
      {"frontmost call raises", {"axtree"}, 0, failedDocument("no-translation-object"), "", accessible(demo), "",
       fake("raise-translation"), "fake_translation"},
      {"frontmost call gives a class", {"axtree"}, 0, failedDocument("no-translation-object"), "", accessible(demo),
       "", fake("class-translation"), "fake_translation"},
      {"translator lacks the element method", {"axtree"}, 0, failedDocument("no-element-selector"), "",
       accessible(demo), "", fake("no-element"), "fake_translation"},
      {"no implementation of the element method", {"axtree"}, 0, failedDocument("no-element-selector"), "",
       accessible(demo), "", fake("null-element"), "fake_translation"},
      {"element call gives nil", {"axtree"}, 0, failedDocument("no-root-element"), "", accessible(demo), "",
       fake("nil-element"), "fake_translation"},
      {"element call gives a class", {"axtree"}, 0, failedDocument("no-root-element"), "", accessible(demo), "",
       fake("class-element"), "fake_translation"},
      {"a number that is not finite: the fallback document", {"axtree"}, 0,
       R"({"screen":[0,0],"root":null,"error":"encode-failed"})"
       "\n",
       "", accessible(R"({"accessibilityChildren": [{"accessibilityFrame": [0, "nan", 1, 1]}]})")},
      {"a fixture framework that works, for the contrast", {"axtree"}, 0,
       R"({"screen":[300,400],"root":{"role":"","label":"","value":"","identifier":"","frame":[10,20,300,400],)"
       R"("enabled":true,"actions":[],"children":[]}})"
       "\n",
       "", accessible(demo), "", fake("ok"), "fake_translation"},
  };
}

// One row's run, in its own developer directory and library folder.
std::string check(const Row& row) {
  std::unique_ptr<DeveloperDir> dir;
  Environment env = row.env;
  if (row.noDeveloperDir) {
    env["GLIMRA_DEVELOPER_DIR"] = std::nullopt;
  } else {
    dir = std::make_unique<DeveloperDir>(row.devices, row.kit != "-");
    if (row.devices.empty()) fs::remove_all(dir->path() + "/VirtualSimulator");
    if (row.kit != "-" && !row.kit.empty()) dir->useSimulatorKit(fixture(row.kit));
    env["GLIMRA_DEVELOPER_DIR"] = dir->path();
  }
  std::string binary = GLIMRA_BINARY;
  std::string libraries;
  if (!row.translation.empty()) {
    binary = GLIMRA_FIXTURE_ROOT_BINARY;
    libraries = (dir ? dir->path() : fs::temp_directory_path().string()) + "/translation-under-test";
    fs::create_directories(libraries);
    if (row.translation != "-")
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

// The rows run side by side: one of them waits out the 5-second deadline.
TEST(FaultMatrix, EveryDiagnosticAndFailureReasonFromTheCommandLine) {
  const std::vector<Row> rows = matrix();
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
