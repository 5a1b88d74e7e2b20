// The process entry end to end: discovery, the usage text, the argument
// checks and their statuses, against temporary developer directories.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.h"

namespace glimra::e2e {
namespace {

// Fifty bytes with the final line feed, counted separately below. It goes to standard error, so
// standard output stays empty, and tests that run without a command word use it as proof that
// discovery succeeded.
constexpr const char* USAGE = "usage: glimra probe|tap|swipe|text|key|axtree ...\n";

// One run of the tool and what it must leave behind. The error text is compared whole, so an empty
// string demands silence, not "don't care".
struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string err;
};

class Entry : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each gets its own directory. With D1 booted,
  // discovery passes and status 2 can only come from the command word or its arguments.
  DeveloperDir dir{bootedDevices("D1")};
};

TEST_F(Entry, UsageTextWhenNoCommandWord) {
  Result r = runGlimra({}, dir.env());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, USAGE);
  EXPECT_EQ(r.err.size(), 50u);
  EXPECT_EQ(r.out, "");
}

// Only a run with no command word prints the usage text; an unknown word or too few numbers ends
// with status 2 in silence. Words that are not numbers are skipped, not rejected: "100 abc 200
// 390" leaves three where tap needs four, and " 6" with its leading space does not count, leaving
// swipe five of six. key instead echoes its arguments joined by spaces, so no argument and one
// empty argument give the same line, and the invalid byte 0xFF comes back as U+FFFD.
TEST_F(Entry, UsageErrorsAndShortArgumentLists) {
  const std::vector<Case> cases = {
      {"capitalised probe", {"Probe"}, 2, ""},
      {"upper-case tap", {"TAP"}, 2, ""},
      {"empty command word", {""}, 2, ""},
      {"prefix of a command", {"axtre"}, 2, ""},
      {"command with trailing space", {"probe "}, 2, ""},
      {"invalid UTF-8 word", {"\xff\xfe"}, 2, ""},
      {"tap with three numbers", {"tap", "100", "200", "390"}, 2, ""},
      {"tap whose words are skipped", {"tap", "100", "abc", "200", "390"}, 2, ""},
      {"tap with no arguments", {"tap"}, 2, ""},
      {"swipe with five numbers", {"swipe", "1", "2", "3", "4", "5"}, 2, ""},
      {"swipe with padded numbers", {"swipe", "1", "2", "3", "4", "5", " 6"}, 2, ""},
      {"text without an argument", {"text"}, 2, ""},
      {"key without an argument", {"key"}, 2, "glimra: unknown-key \n"},
      {"key with an unknown name", {"key", "cmd", "nosuchkey"}, 2, "glimra: unknown-key cmd nosuchkey\n"},
      {"key with modifiers only", {"key", "cmd", "shift"}, 2, "glimra: unknown-key cmd shift\n"},
      {"key with an empty argument", {"key", ""}, 2, "glimra: unknown-key \n"},
      {"key repeats bad bytes as read", {"key", "\xff"}, 2, "glimra: unknown-key \xEF\xBF\xBD\n"},
  };
  // The rows can share one directory because each is refused before any input is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = runGlimra(c.args, dir.env());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Status 3 must win over status 2: even an empty command line or an unknown word reports the
// missing device.
TEST(Discovery, NoBootedDeviceComesBeforeTheArguments) {
  DeveloperDir dir(R"({"devices": [{"udid": "S1", "state": "Shutdown"}]})");
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"probe"}, {"nosuch"}, {"key"}, {"axtree"}}) {
    Result r = runGlimra(args, dir.env());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "glimra: no-booted-device\n");
    EXPECT_EQ(r.out, "");
  }
}

// The state must be exactly the string "Booted", and values of the wrong type count as absent.
// Running without a command word separates the outcomes: a device found by mistake would give
// status 2 and the usage text.
TEST(Discovery, EveryMissingStepIsNoBootedDevice) {
  const std::vector<std::pair<std::string, std::string>> sets = {
      {"no device", R"({"devices": []})"},
      {"booted in lower case", R"({"devices": [{"udid": "A", "state": "booted"}]})"},
      {"booted with a trailing space", R"({"devices": [{"udid": "A", "state": "Booted "}]})"},
      {"state is a number", R"({"devices": [{"udid": "A", "state": 1}]})"},
      {"state is null", R"({"devices": [{"udid": "A", "state": null}]})"},
      {"no state", R"({"devices": [{"udid": "A"}]})"},
      {"devices is not a list", R"({"devices": {"udid": "A", "state": "Booted"}})"},
      {"devices is a text", R"({"devices": "Booted"})"},
      {"list of non-devices", R"({"devices": [1, "Booted", null, []]})"},
      {"no devices key", R"({"other": []})"},
      {"malformed JSON", R"({"devices": [)"},
      {"not an object", R"([])"},
  };
  for (const auto& [name, json] : sets) {
    SCOPED_TRACE(name);
    DeveloperDir dir(json);
    Result r = runGlimra({}, dir.env());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "glimra: no-booted-device\n");
  }
}

TEST(Discovery, MissingDeviceSetFolderOrFileIsNoBootedDevice) {
  DeveloperDir dir(bootedDevices());
  // The file goes first while its folder stays, so the two missing steps are tested apart;
  // removing the folder first would take the file with it.
  std::filesystem::remove(dir.path() + "/VirtualSimulator/devices.json");
  EXPECT_EQ(runGlimra({}, dir.env()).err, "glimra: no-booted-device\n");
  std::filesystem::remove_all(dir.path() + "/VirtualSimulator");
  EXPECT_EQ(runGlimra({}, dir.env()).err, "glimra: no-booted-device\n");
  EXPECT_EQ(runGlimra({}, {{"GLIMRA_DEVELOPER_DIR", "/nonexistent/dir"}}).err, "glimra: no-booted-device\n");
}

TEST(Discovery, ALeadingByteOrderMarkIsPartOfTheDirectory) {
  // U+FEFF before an absolute path names a directory that does not exist:
  // the lookup stops there, before SimulatorKit.
  DeveloperDir dir(bootedDevices());
  // If the mark were stripped, this would name the real directory and probe would succeed.
  Result missing = runGlimra({"probe"}, {{"GLIMRA_DEVELOPER_DIR", "\xEF\xBB\xBF" + dir.path()}});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.err, "glimra: no-booted-device\n");

  // A relative name that begins with U+FEFF finds its device set and its
  // SimulatorKit, both under the same name.
  std::filesystem::path name = "\xEF\xBB\xBF" + std::filesystem::path(dir.path()).filename().string();
  // The link is created in the test's working directory, and the tool must run there too for the
  // relative name to resolve.
  std::filesystem::create_directory_symlink(dir.path(), name);
  Result found = runGlimra({"probe"}, {{"GLIMRA_DEVELOPER_DIR", name.string()}});
  // Removes the link, not its target, before the checks; a leftover link would make a later
  // creation under the same name fail.
  std::filesystem::remove(name);
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(found.out, "ok\n");
  EXPECT_EQ(found.status, 0);
}

// Neither a device that is shut down nor an entry that is not an object ends the search.
TEST(Discovery, BootedDeviceAfterOthersIsFound) {
  DeveloperDir dir(R"({"devices": [{"udid": "A", "state": "Shutdown"}, 7, {"udid": "B", "state": "Booted"}]})");
  Result r = runGlimra({}, dir.env());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, USAGE);
}

TEST(Discovery, EmptyVariableIsUsedAsItIsAndXcodeSelectIsNotRun) {
  // An empty developer directory has no device set here; had xcode-select
  // run, its error line would show.
  Result r = runGlimra({}, {{"GLIMRA_DEVELOPER_DIR", ""}, {"GLIMRA_VIRTUAL_XCODE_SELECT", "fail"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "glimra: no-booted-device\n");
}

// std::nullopt unsets the variable, unlike the empty string above, so xcode-select is asked.
// Status 2 shows that its default answer leads to a booted device.
TEST(Discovery, XcodeSelectGivesTheDemoDirectory) {
  Result r = runGlimra({}, {{"GLIMRA_DEVELOPER_DIR", std::nullopt}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, USAGE);
}

TEST(Discovery, XcodeSelectOutputIsTrimmed) {
  DeveloperDir dir(bootedDevices());
  // Leading and trailing U+3000, U+0085, tab and line feeds go.
  std::string printed = "\xE3\x80\x80\t" + dir.path() + "\xC2\x85\n\n";
  // U+3000 and U+0085 are multi-byte in UTF-8, so trimming only ASCII white space would leave a
  // path that does not exist and end in no-booted-device.
  Result r = runGlimra({}, {{"GLIMRA_DEVELOPER_DIR", std::nullopt}, {"GLIMRA_VIRTUAL_XCODE_SELECT", "print:" + printed}});
  EXPECT_EQ(r.err, USAGE);
}

TEST(Discovery, XcodeSelectFailures) {
  Result failed = runGlimra({}, {{"GLIMRA_DEVELOPER_DIR", std::nullopt}, {"GLIMRA_VIRTUAL_XCODE_SELECT", "fail"}});
  EXPECT_EQ(failed.status, 3);
  // Its own standard error reaches the caller first, unchanged.
  EXPECT_EQ(failed.err, "xcode-select: error: unable to get active developer directory\nglimra: no-developer-dir\n");

  // A blank answer gets the same reason and status as a failed run, but with no line from
  // xcode-select before it. It is not taken as an empty directory, which would report
  // no-booted-device.
  Result blank = runGlimra({}, {{"GLIMRA_DEVELOPER_DIR", std::nullopt}, {"GLIMRA_VIRTUAL_XCODE_SELECT", "blank"}});
  EXPECT_EQ(blank.status, 3);
  EXPECT_EQ(blank.err, "glimra: no-developer-dir\n");
}

}  // namespace
}  // namespace glimra::e2e
