// find, at, wait and tap-on end to end: the built binary against a device
// whose tree is a fixed sign-in form (or one the test changes while glimra
// waits), in single calls and in a batch, on both transports.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/hid_log.h"
#include "e2e/transports.h"
#include "virtualsim/dtuhid_log.h"

namespace glimra::e2e {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// A sign-in form on a 390 x 844 screen: a title, two fields, an enabled
// Sign In button, a disabled Register button, one below the screen.
const std::string FORM = R"({
  "accessibilityRole": "AXApplication", "accessibilityLabel": "Form", "accessibilityFrame": [0, 0, 390, 844],
  "accessibilityChildren": [
    {"accessibilityRole": "AXGroup", "accessibilityIdentifier": "form", "accessibilityFrame": [0, 47, 390, 763],
     "accessibilityChildren": [
      {"accessibilityRole": "AXHeading", "accessibilityLabel": "Sign In", "accessibilityFrame": [24, 96, 342, 41]},
      {"accessibilityRole": "AXTextField", "accessibilityLabel": "Email", "accessibilityValue": "",
       "accessibilityIdentifier": "email", "accessibilityFrame": [24, 193.5, 342, 44],
       "accessibilityActionNames": ["AXPress", "AXShowMenu"]},
      {"accessibilityRole": "AXTextField", "accessibilityLabel": "Password", "accessibilityValue": "",
       "accessibilityIdentifier": "password", "accessibilityFrame": [24, 290, 342, 44],
       "accessibilityActionNames": ["AXPress", "AXShowMenu"]},
      {"accessibilityRole": "AXButton", "accessibilityLabel": "Sign In", "accessibilityIdentifier": "signIn",
       "accessibilityFrame": [24, 366, 342, 50.5], "isAccessibilityEnabled": true, "accessibilityActionNames": ["AXPress"]},
      {"accessibilityRole": "AXButton", "accessibilityLabel": "Register", "accessibilityIdentifier": "register",
       "accessibilityFrame": [117.5, 432, 155, 34], "isAccessibilityEnabled": false, "accessibilityActionNames": ["AXPress"]},
      {"accessibilityRole": "AXButton", "accessibilityLabel": "Legal", "accessibilityIdentifier": "legal",
       "accessibilityFrame": [24, 900, 100, 30], "accessibilityActionNames": ["AXPress"]}
    ]}
  ]})";

// The element as find, at and tap-on print it. The path holds child indexes from the root: [0,3]
// is the root's child 0, the group, and then that group's child 3. A new element placed before the
// button in FORM shifts the 3.
const std::string SIGN_IN =
    R"({"role":"AXButton","label":"Sign In","value":"","identifier":"signIn","frame":[24,366,342,50.5],)"
    R"("enabled":true,"actions":["AXPress"],"path":[0,3]})";
// FORM sets no isAccessibilityEnabled on this field, so "enabled":true here also pins the default
// for an absent key.
const std::string EMAIL =
    R"({"role":"AXTextField","label":"Email","value":"","identifier":"email","frame":[24,193.5,342,44],)"
    R"("enabled":true,"actions":["AXPress","AXShowMenu"],"path":[0,1]})";
// The heading carries the same label as the Sign In button, which is what makes label=Sign In
// match twice. Its absent identifier is printed as an empty string and its absent actions as an
// empty list.
const std::string HEADING =
    R"({"role":"AXHeading","label":"Sign In","value":"","identifier":"","frame":[24,96,342,41],)"
    R"("enabled":true,"actions":[],"path":[0,0]})";

// The frontmost text is pasted in as raw JSON, so a caller can pass a whole tree or the word null
// for a device with no frontmost application.
std::string withTree(const std::string& frontmost, const Transport& transport = LEGACY) {
  std::string extra = std::string("\"accessibility\": {\"frontmost\": ") + frontmost + "}";
  // A transport may add no device keys of its own. The comma is written only when it does, since a
  // leading comma would make the device set invalid JSON.
  if (*transport.device) extra = std::string(transport.device) + ", " + extra;
  return bootedDevices("D1", extra);
}

// dtuhid.log's lines, outcome and message, the probes included.
Log coreDeviceLog(const DeveloperDir& dir) {
  // The outcome is kept in front of each message, so two logs compare equal only if the messages
  // were also received with the same result.
  Log out;
  for (const auto& e : virtualsim::parseDtuhidLog(dir.deviceFile("D1", "dtuhid.log"))) {
    out.push_back(e.outcome + " " + e.json);
  }
  return out;
}

// Gives both transports' logs as plain lines, so one test body can compare a run with another on
// the same transport. The two formats differ, so logs of different transports can't be compared
// with each other.
Log deviceLog(const DeveloperDir& dir, const Transport& transport) {
  return transport.hid == LEGACY.hid ? legacyLog(dir) : coreDeviceLog(dir);
}

// Nothing reached the device's input side: no message, and on the
// CoreDevice transport not even a lookup that started the daemon.
void expectNothingOpened(const DeveloperDir& dir) {
  EXPECT_EQ(dir.deviceFile("D1", "hid.log"), "");
  EXPECT_EQ(dir.deviceFile("D1", "dtuhid.log"), "");
  EXPECT_FALSE(std::filesystem::exists(dir.deviceDir("D1") + "/dtuhid.started"));
}

// Counts the ax.log lines that are exactly "frontmost", which the tests take as one per capture.
// Other lines in the log don't count, so this number can be lower than the line count that
// waitForLines looks at.
std::size_t captures(const DeveloperDir& dir) {
  std::size_t n = 0;
  for (const auto& l : lines(dir.deviceFile("D1", "ax.log"))) n += l == "frontmost";
  return n;
}

TEST(Elements, FindAndAtAnswerOneLine) {
  DeveloperDir dir(withTree(FORM));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // FORM puts the heading before the button, so for label~sign index 0 is the heading and index=1
  // the button; the ~ form also ignores case, as REG finds Register. The point 30,200 lies in the
  // application, the group and the Email field, and the innermost one answers. The button ends at
  // 24 + 342 = 366 across and 366 + 50.5 = 416.5 down, so 365.9,416.4 is just inside. The point
  // 5,5 is above the group, which starts at 47, so the root answers with an empty path.
  const std::vector<Case> cases = {
      {{"find", "id=signIn"}, "[" + SIGN_IN + "]"},
      {{"find", "label=Sign In"}, "[" + HEADING + "," + SIGN_IN + "]"},
      {{"find", "label~sign", "index=1"}, "[" + SIGN_IN + "]"},
      {{"find", "role=AXButton", "enabled=false", "label~REG"},
       R"([{"role":"AXButton","label":"Register","value":"","identifier":"register","frame":[117.5,432,155,34],)"
       R"("enabled":false,"actions":["AXPress"],"path":[0,4]}])"},
      {{"find", "label=Welcome"}, "[]"},
      {{"at", "30", "200"}, EMAIL},
      {{"at", "365.9", "416.4"}, SIGN_IN},
      {{"at", "5", "5"},
       R"({"role":"AXApplication","label":"Form","value":"","identifier":"","frame":[0,0,390,844],)"
       R"("enabled":true,"actions":[],"path":[]})"},
  };
  for (const Case& c : cases) {
    // The trace reads the second word, so a case in this table needs at least two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Result r = runGlimra(c.args, dir.env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out + "\n");
  }
  // Every element, flat: as many as the tree has, in document order.
  Result all = runGlimra({"find"}, dir.env());
  EXPECT_EQ(all.status, 0);
  std::size_t objects = 0;
  // Each printed element has one path key, so counting the keys counts the elements without
  // parsing the JSON.
  for (std::size_t at = all.out.find("\"path\":"); at != std::string::npos; at = all.out.find("\"path\":", at + 1))
    ++objects;
  // The application, the group and the group's six children: 1 + 1 + 6.
  EXPECT_EQ(objects, 8u);
  EXPECT_EQ(all.out.find(R"("children")"), std::string::npos);
  expectNothingOpened(dir);
}

TEST(Elements, FailuresSayWhyAndSendNothing) {
  struct Case {
    const char* name;
    std::string tree;
    std::vector<std::string> args;
    int status;
    // The text after "glimra: ", without its line feed. Empty stands for a usage failure, which a
    // single call shows by its status alone and a batch reports as "usage".
    std::string err;
  };
  // The root's frame is fine and only its child's is not finite. The child is index 1 in document
  // order, but the whole capture fails before any element is picked, as the at row shows.
  const std::string infinite =
      R"({"accessibilityFrame": [0, 0, 390, 844], "accessibilityChildren": [{"accessibilityFrame": [0, "inf", 1, 1]}]})";
  // The number after ambiguous-element is how many elements matched: role=AXButton gives 3 because
  // the disabled Register and the off-screen Legal count too. Legal starts at 900 on a screen 844
  // high. The screen's right edge is exclusive, so x = 390 is already outside. A negative
  // coordinate is a valid number that hits nothing, hence status 3 and not 2. A wait whose
  // captures fail gives the capture's reason instead of wait-timed-out.
  const std::vector<Case> cases = {
      {"no match", FORM, {"tap-on", "label=Welcome"}, 3, "no-such-element"},
      {"two matches", FORM, {"tap-on", "label=Sign In"}, 3, "ambiguous-element 2"},
      {"every button", FORM, {"tap-on", "role=AXButton", "count=2"}, 3, "ambiguous-element 3"},
      {"below the screen", FORM, {"tap-on", "id=legal"}, 3, "element-off-screen"},
      {"index past the matches", FORM, {"tap-on", "label=Sign In", "index=2"}, 3, "no-such-element"},
      {"no frontmost app", "null", {"tap-on", "id=signIn"}, 3, "capture-failed: no-translation-object"},
      {"a frame that is not finite", infinite, {"tap-on", "index=1"}, 3, "capture-failed: encode-failed"},
      {"find over a failed capture", "null", {"find"}, 3, "capture-failed: no-translation-object"},
      {"at over an unencodable tree", infinite, {"at", "1", "1"}, 3, "capture-failed: encode-failed"},
      {"at outside everything", FORM, {"at", "390", "10"}, 3, "no-such-element"},
      {"at with a negative point", FORM, {"at", "-1", "10"}, 3, "no-such-element"},
      {"wait over failed captures", "null", {"wait", "timeout=0.2"}, 3, "capture-failed: no-translation-object"},
      {"wait that times out", FORM, {"wait", "label=Welcome", "timeout=0"}, 3, "wait-timed-out"},
      {"an unknown key", FORM, {"tap-on", "lable=Sign In"}, 2, "invalid-query lable=Sign In"},
      {"a bad count", FORM, {"tap-on", "id=signIn", "count=inf"}, 2, "invalid-query count=inf"},
      {"a bad time-out", FORM, {"wait", "id=signIn", "timeout=-1"}, 2, "invalid-query timeout=-1"},
      {"a word without a key", FORM, {"find", "Sign"}, 2, "invalid-query Sign"},
      {"tap-on without a query", FORM, {"tap-on"}, 2, ""},
      {"at with one number", FORM, {"at", "10"}, 2, ""},
  };
  for (const Transport& transport : BOTH) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(transport.name) + ": " + c.name);
      {
        // A new device for every run, so the empty-log checks below can't be affected by an
        // earlier case.
        DeveloperDir dir(withTree(c.tree, transport));
        Result r = runGlimra(c.args, envFor(dir, transport));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // With no expected text the stream must be wholly empty, without even the "glimra: "
        // prefix.
        EXPECT_EQ(r.err, c.err.empty() ? "" : "glimra: " + c.err + "\n");
        expectNothingOpened(dir);
        // A malformed command is refused before the device is asked for its tree. Rows with status
        // 3 are left out because many of them fail only after a capture.
        if (c.status == 2) EXPECT_EQ(dir.deviceFile("D1", "ax.log"), "") << "nothing captured";
      }
      {
        // In a batch, after a line that answers: the same reason, with its
        // line number, or usage where a single call writes nothing.
        DeveloperDir dir(withTree(c.tree, transport));
        std::string line;
        // Each word is quoted so that one with a space stays a single argument: tap-on and
        // label=Sign In become 'tap-on' 'label=Sign In'.
        for (const auto& w : c.args) line += (line.empty() ? "'" : " '") + w + "'";
        Result r = runBatch("# first\nsleep 0\n" + line + "\nsleep 0\n", envFor(dir, transport));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "ok\n");
        EXPECT_EQ(r.err, "glimra: line 3: " + (c.err.empty() ? "usage" : c.err) + "\n");
        expectNothingOpened(dir);
      }
    }
  }
}

// tap-on sends exactly what tap sends at the match's centre in the
// captured screen, then prints the match; in a batch the same through the
// batch's session.
TEST(Elements, TapOnSendsTheMatchingTap) {
  // Three fresh devices per round get the same tap by three routes: tap-on, a plain tap and a
  // batch. Their input logs must then be identical.
  for (const Transport& transport : BOTH) {
    for (const char* count : {"1", "2"}) {
      SCOPED_TRACE(std::string(transport.name) + " x" + count);
      DeveloperDir byElement(withTree(FORM, transport));
      Result r = runGlimra({"tap-on", std::string("count=") + count, "id=signIn"}, envFor(byElement, transport));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, SIGN_IN + "\n");

      DeveloperDir byPoint(withTree(FORM, transport));
      // The centre of signIn worked out by hand: 24 + 342 / 2 = 195 and 366 + 50.5 / 2 = 391.25,
      // on the 390 x 844 screen taken from the root's frame.
      Result tap = runGlimra({"tap", "195", "391.25", "390", "844", count}, envFor(byPoint, transport));
      EXPECT_EQ(tap.status, 0);
      // The expected messages come from a real tap and not from fixed text, so this test ties
      // tap-on to tap without repeating the message format.
      Log expected = deviceLog(byPoint, transport);
      // A press and a release per tap (and the CoreDevice probe).
      EXPECT_EQ(expected.size(), 2 * std::stoul(count) + (transport.hid == LEGACY.hid ? 0 : 1));
      EXPECT_EQ(deviceLog(byElement, transport), expected);

      DeveloperDir inBatch(withTree(FORM, transport));
      Result b = runBatch(std::string("tap-on id=signIn count=") + count + "\n", envFor(inBatch, transport));
      EXPECT_EQ(b.status, 0);
      EXPECT_EQ(b.err, "");
      EXPECT_EQ(b.out, SIGN_IN + "\n");
      EXPECT_EQ(deviceLog(inBatch, transport), expected);
    }
  }
}

// In one batch: a tap-on, a typed text and another tap-on share the
// batch's one session.
TEST(Elements, TapOnInABatchUsesItsOpenSession) {
  DeveloperDir dir(withTree(FORM, COREDEVICE));
  // The three kinds of answer differ: tap-on prints the bare element, text prints ok, and find
  // prints an array even for one match.
  Result r = runBatch("tap-on id=email\ntext a\ntap-on id=signIn\nfind id=signIn\n", envFor(dir, COREDEVICE));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, EMAIL + "\nok\n" + SIGN_IN + "\n[" + SIGN_IN + "]\n");
  std::size_t probes = 0, handled = 0;
  std::string peer;
  for (const auto& e : virtualsim::parseDtuhidLog(dir.deviceFile("D1", "dtuhid.log"))) {
    probes += e.outcome == "probe";
    handled += e.outcome == "handled";
    // The first entry's peer becomes the reference. An input line that opened a connection of its
    // own would show another peer further down the log.
    if (peer.empty()) peer = e.peer;
    EXPECT_EQ(e.peer, peer) << "one connection";
  }
  // A session is probed when it opens, so a second probe would mean that a later line had opened a
  // new one.
  EXPECT_EQ(probes, 1u);
  EXPECT_EQ(handled, 2u + 2u + 2u);  // two taps, a key down and up
}

TEST(ElementsWait, TimesOutWithItsStatusAfterBoundedCaptures) {
  DeveloperDir dir(withTree(FORM));
  struct Case {
    const char* timeout;
    double seconds;
  };
  for (const Case& c : {Case{"timeout=0", 0}, Case{"timeout=0.5", 0.5}}) {
    SCOPED_TRACE(c.timeout);
    // Both cases use the same device, so the log is removed first; otherwise the second count
    // would include the first run's captures.
    std::filesystem::remove(dir.deviceDir("D1") + "/ax.log");
    Result r = runGlimra({"wait", "id=welcome", c.timeout}, dir.env());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "glimra: wait-timed-out\n");
    EXPECT_GE(r.seconds, c.seconds);
    std::size_t n = captures(dir);
    EXPECT_GE(n, 1u);
    // At most one capture per 0.1 s, plus the one made at the start: a time-out of 0.5 allows 5 +
    // 1 = 6, and 0 allows exactly 1. A slow machine makes fewer, so the general lower bound is
    // just 1.
    EXPECT_LE(n, static_cast<std::size_t>(std::floor(c.seconds / 0.1)) + 1);
    if (c.seconds == 0) EXPECT_EQ(n, 1u);
  }
  // Met at once: one capture, status 0.
  std::filesystem::remove(dir.deviceDir("D1") + "/ax.log");
  // A zero time-out still looks once before giving up, so a condition that already holds succeeds.
  Result met = runGlimra({"wait", "id=signIn", "timeout=0"}, dir.env());
  EXPECT_EQ(met.status, 0);
  EXPECT_EQ(met.out, "[" + SIGN_IN + "]\n");
  EXPECT_EQ(captures(dir), 1u);
}

TEST(ElementsWait, AStopWhileWaitingEndsItAtOnce) {
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "in a batch" : "single");
    DeveloperDir dir(withTree(FORM));
    std::unique_ptr<Background> run;
    if (batch) {
      run = std::make_unique<Background>(GLIMRA_BINARY, std::vector<std::string>{"batch"}, dir.env(),
                                         Background::PipedInput{});
      run->input("sleep 0\nwait label=Welcome timeout=60\n");
    } else {
      run = std::make_unique<Background>(GLIMRA_BINARY, std::vector<std::string>{"wait", "label=Welcome", "timeout=60"},
                                         dir.env());
    }
    // The signal may be sent only once the wait is really polling, and the growing log shows that.
    // This counts log lines, not captures.
    ASSERT_TRUE(waitForLines(dir.deviceDir("D1") + "/ax.log", 20));
    auto signalled = std::chrono::steady_clock::now();
    run->signal(SIGTERM);
    Result r = run->wait();
    // Zero means that the process handled SIGTERM and exited by itself, with a status and a
    // message, instead of being killed by it.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, batch ? "ok\n" : "");
    EXPECT_EQ(r.err, batch ? "glimra: line 2: input-interrupted\n" : "glimra: input-interrupted\n");
    // The bound is half of the 60-second time-out: loose enough for a loaded machine, yet still
    // proof that the signal ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 30s) << "not at the time-out";
    expectNothingOpened(dir);
  }
}


// The virtual app: a sign-in screen whose email field takes text and whose
// Sign In button goes to a welcome screen.
const std::string APP = R"("app": {"start": "signIn", "screens": {
  "signIn": {"accessibilityRole": "AXApplication", "accessibilityFrame": [0, 0, 390, 844], "accessibilityChildren": [
    {"accessibilityRole": "AXTextField", "accessibilityLabel": "Email", "accessibilityValue": "",
     "accessibilityIdentifier": "email", "accessibilityFrame": [24, 193.5, 342, 44], "acceptsText": true},
    {"accessibilityRole": "AXButton", "accessibilityLabel": "Sign In", "accessibilityIdentifier": "signIn",
     "accessibilityFrame": [24, 366, 342, 50], "goesTo": "welcome"}]},
  "welcome": {"accessibilityRole": "AXApplication", "accessibilityFrame": [0, 0, 390, 844], "accessibilityChildren": [
    {"accessibilityRole": "AXHeading", "accessibilityLabel": "Welcome", "accessibilityIdentifier": "welcome",
     "accessibilityFrame": [24, 96, 342, 41]}]}}})";

// APP is a bare key and value without outer braces, so it is joined to the other device keys by
// commas. The transport's keys and the extra ones are added only when present, to keep the JSON
// valid.
std::string appDevices(const Transport& transport, const std::string& more = "") {
  std::string extra = APP;
  if (*transport.device) extra = std::string(transport.device) + ", " + extra;
  if (!more.empty()) extra += ", " + more;
  return bootedDevices("D1", extra);
}

// A bare object, as tap-on prints it; a test that expects it from find adds the brackets. The
// field hangs directly under the root here, so its path has one index.
const std::string APP_EMAIL =
    R"({"role":"AXTextField","label":"Email","value":"","identifier":"email","frame":[24,193.5,342,44],)"
    R"("enabled":true,"actions":[],"path":[0]})";
// Already an array, unlike APP_EMAIL, because only find and wait are expected to print it.
const std::string APP_TYPED =
    R"([{"role":"AXTextField","label":"Email","value":"me@example.com","identifier":"email",)"
    R"("frame":[24,193.5,342,44],"enabled":true,"actions":[],"path":[0]}])";
const std::string APP_SIGN_IN =
    R"({"role":"AXButton","label":"Sign In","value":"","identifier":"signIn","frame":[24,366,342,50],)"
    R"("enabled":true,"actions":[],"path":[1]})";
// Kept as an array for wait. The at step needs the bare object and cuts off the first and last
// character.
const std::string APP_WELCOME =
    R"([{"role":"AXHeading","label":"Welcome","value":"","identifier":"welcome","frame":[24,96,342,41],)"
    R"("enabled":true,"actions":[],"path":[0]}])";

// One command with its answer. For text the answer is left empty, because a single call prints
// nothing and a batch prints ok; the test fills in the right one.
struct Step {
  std::vector<std::string> args;
  std::string out;  // without its line feed
};

// Act, then read the effect back: the field takes the text, the button
// leads to the next screen, and what was on the first one is gone.
const std::vector<Step> SIGN_IN_STEPS = {
    {{"tap-on", "id=email"}, APP_EMAIL},
    {{"text", "me@example.com"}, ""},
    {{"find", "id=email"}, APP_TYPED},
    {{"wait", "value=me@example.com", "timeout=5"}, APP_TYPED},
    {{"tap-on", "label=Sign In"}, APP_SIGN_IN},
    {{"wait", "label=Welcome", "timeout=10"}, APP_WELCOME},
    {{"wait", "id=signIn", "gone", "timeout=0"}, "[]"},
    {{"at", "30", "100"}, APP_WELCOME.substr(1, APP_WELCOME.size() - 2)},
    {{"find", "role=AXButton"}, "[]"},
};

TEST(ElementsApp, TapOnTextAndWaitOverTwoScreens) {
  for (const Transport& transport : BOTH) {
    SCOPED_TRACE(transport.name);
    {
      SCOPED_TRACE("single calls");
      // One device serves all the steps, although each runs in its own process. The typed text and
      // the current screen live in the device, so the steps depend on their order.
      DeveloperDir dir(appDevices(transport));
      for (const Step& step : SIGN_IN_STEPS) {
        SCOPED_TRACE(step.args[0] + " " + step.args[1]);
        Result r = runGlimra(step.args, envFor(dir, transport));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, step.args[0] == "text" ? "" : step.out + "\n");
      }
    }
    {
      SCOPED_TRACE("one batch");
      DeveloperDir dir(appDevices(transport));
      std::string input, answers;
      for (const Step& step : SIGN_IN_STEPS) {
        // Quoting keeps a word such as label=Sign In whole; the space left at the end of the line
        // does no harm.
        for (const auto& w : step.args) input += "'" + w + "' ";
        input += "\n";
        answers += (step.args[0] == "text" ? "ok" : step.out) + "\n";
      }
      Result r = runBatch(input, envFor(dir, transport));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      // Compared as one text, so a missing, extra or misplaced answer fails as well as a wrong
      // one.
      EXPECT_EQ(r.out, answers);
    }
  }
}

// The wait of one process sees the tap of another.
TEST(ElementsApp, AWaitSeesATapFromAnotherProcess) {
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "gone" : "appears");
    DeveloperDir dir(appDevices(LEGACY));
    std::vector<std::string> args = gone ? std::vector<std::string>{"wait", "id=signIn", "gone", "timeout=60"}
                                         : std::vector<std::string>{"wait", "label=Welcome", "timeout=60"};
    // Started before the tap, so the condition is not yet met: Welcome is absent and signIn is
    // still there.
    Background waiting(GLIMRA_BINARY, args, envFor(dir, LEGACY));
    // A few captures of the first screen, none of which ends the wait.
    ASSERT_TRUE(waitForLines(dir.deviceDir("D1") + "/ax.log", 40));
    // Both processes capture the same device and write to the same log, so only a lower bound can
    // be given for the count at the end.
    std::size_t before = captures(dir);
    Result tap = runGlimra({"tap-on", "id=signIn"}, envFor(dir, LEGACY));
    EXPECT_EQ(tap.status, 0) << tap.err;
    Result r = waiting.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A wait for something to go has no element left to show and answers with an empty array; the
    // other prints what appeared.
    EXPECT_EQ(r.out, (gone ? "[]" : APP_WELCOME) + "\n");
    EXPECT_GE(captures(dir), before + 1);
  }
}

// Input that did not land leaves no effect: with Device Hub's shadowing on,
// the legacy channel's keys (and with "all" its touches too) are completed
// but never reach the app.
TEST(ElementsApp, InputThatDidNotLandChangesNothing) {
  {
    SCOPED_TRACE("keys shadowed");
    DeveloperDir dir(appDevices(LEGACY, R"("hubAttached": true)"));
    Environment env = envFor(dir, LEGACY);
    // Status 0 says that the device completed the messages, not that the app reacted. That is why
    // the effect is read back separately below.
    EXPECT_EQ(runGlimra({"tap-on", "id=email"}, env).status, 0);
    EXPECT_EQ(runGlimra({"text", "me@example.com"}, env).status, 0);
    Result r = runGlimra({"wait", "value=me@example.com", "timeout=0.3"}, env);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "glimra: wait-timed-out\n");
    // The field still has its empty value, and it is still on the first screen.
    EXPECT_EQ(runGlimra({"find", "id=email"}, env).out, "[" + APP_EMAIL + "]\n");
  }
  {
    SCOPED_TRACE("touches shadowed too");
    DeveloperDir dir(appDevices(LEGACY, R"("hubAttached": "all")"));
    Environment env = envFor(dir, LEGACY);
    Result tap = runGlimra({"tap-on", "id=signIn"}, env);
    EXPECT_EQ(tap.status, 0);
    // tap-on prints the element it matched in its capture before the tap, so the answer looks the
    // same whether or not the touch lands.
    EXPECT_EQ(tap.out, APP_SIGN_IN + "\n");
    Result r = runGlimra({"wait", "label=Welcome", "timeout=0.3"}, env);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "glimra: wait-timed-out\n");
    EXPECT_EQ(runGlimra({"find", "id=signIn"}, env).out, "[" + APP_SIGN_IN + "]\n");
    // The two logs together show that the messages were sent and then diverted: nothing arrived on
    // the normal side, but the shadowed side received something.
    EXPECT_EQ(dir.deviceFile("D1", "hid.log"), "");
    EXPECT_NE(dir.deviceFile("D1", "hid-shadowed.log"), "");
  }
}

}  // namespace
}  // namespace glimra::e2e
