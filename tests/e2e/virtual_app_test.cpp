// The demo app end to end: the built glimra taps, types and reads the tree
// back over the app's two screens, in single calls and in one batch, on
// both transports; input that did not land leaves no effect; configuration
// errors reach standard error once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"
#include "virtualsim/hid_log.h"

namespace glimra::e2e {
namespace {

using Json = nlohmann::json;

struct Transport {
  const char* name;
  const char* hid;  // GLIMRA_HID
  Json device;      // the device's extra members
};
// The daemon's services up at once: a late setup on a loaded machine would
// drop the first event, which is not what these tests are about.
const Transport LEGACY{"legacy", "legacy", Json::object()};
const Transport COREDEVICE{"coredevice", "coredevice", {{"dtuhid", {{"setupMs", 0}}}}};
const Transport BOTH[] = {LEGACY, COREDEVICE};

// The demo app, as the build lays it out.
Json demoApp() {
  Json set = Json::parse(readFile(std::string(GLIMRA_DEMO_DEVELOPER_DIR) + "/VirtualSimulator/devices.json"));
  return set["devices"][0]["app"];
}

// One booted device "D1" with this app and these further members.
std::string appDevices(const Json& app, const Json& extra = Json::object()) {
  Json device = {{"udid", "D1"}, {"state", "Booted"}, {"app", app}};
  device.update(extra);
  return Json{{"devices", Json::array({device})}}.dump();
}

Environment envFor(const DeveloperDir& dir, const char* hid) {
  Environment env = dir.env();
  env["GLIMRA_HID"] = hid;
  return env;
}

Result runBatch(const std::string& input, const Environment& env) {
  Background run(GLIMRA_BINARY, {"batch"}, env, Background::PipedInput{});
  run.input(input);
  run.endInput();
  return run.wait();
}

// What a document shows, for comparing screens: every identifier and
// label in document order, and the fields' values.
std::string shown(const std::string& document) {
  Json doc = Json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.contains("root")) return "not a tree: " + document;
  std::string out;
  std::vector<const Json*> stack = {&doc["root"]};
  while (!stack.empty()) {
    const Json& node = *stack.back();
    stack.pop_back();
    out += node["identifier"].get<std::string>() + "|" + node["label"].get<std::string>();
    if (node["role"] == "AXTextField") out += "=" + node["value"].get<std::string>();
    out += " ";
    const Json& children = node["children"];
    for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back(&*child);
  }
  return out;
}

const std::string SIGN_IN_FORM = "dev.glimra.demo|Glimra Demo signInForm| title|Sign In |Email ";
std::string signIn(const std::string& email, const std::string& password) {
  return SIGN_IN_FORM + "email|Email=" + email + " |Password password|Password=" + password +
         " signIn|Sign In forgotPassword|Forgot password? ";
}
const std::string WELCOME = "dev.glimra.demo|Glimra Demo welcome|Welcome signOut|Sign Out ";

// The centres of the demo's elements, on its 390 x 844 screen.
const std::vector<std::string> TAP_EMAIL = {"tap", "195", "215.5", "390", "844"};
const std::vector<std::string> TAP_PASSWORD = {"tap", "195", "312", "390", "844"};
const std::vector<std::string> TAP_SIGN_IN = {"tap", "195", "391", "390", "844"};  // and Sign Out

// The input went through the transport's own log, and only there.
void expectLanded(const DeveloperDir& dir, const Transport& transport) {
  std::size_t legacy = virtualsim::hidLog(dir.deviceDir("D1")).size();
  std::size_t handled = 0;
  for (const auto& e : virtualsim::dtuhidLog(dir.deviceDir("D1"))) handled += e.outcome == "handled";
  if (transport.hid == LEGACY.hid) {
    EXPECT_GT(legacy, 0u);
    EXPECT_EQ(handled, 0u);
  } else {
    EXPECT_EQ(legacy, 0u);
    EXPECT_GT(handled, 0u);
  }
}

TEST(DemoApp, SingleCallsTapTypeAndReadBackOverTwoScreens) {
  for (const Transport& t : BOTH) {
    SCOPED_TRACE(t.name);
    DeveloperDir dir(appDevices(demoApp(), t.device));
    Environment env = envFor(dir, t.hid);
    auto run = [&](const std::vector<std::string>& args) {
      Result r = runGlimra(args, env);
      EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
      EXPECT_EQ(r.err, "") << args[0];
      return r.out;
    };
    EXPECT_EQ(shown(run({"axtree"})), signIn("", ""));
    run(TAP_EMAIL);
    run({"text", "Me@example.com"});
    EXPECT_EQ(shown(run({"axtree"})), signIn("Me@example.com", ""));
    run(TAP_PASSWORD);
    run({"text", "s3cret!?"});
    run({"key", "backspace"});
    run({"key", "cmd", "a"});  // a chord types nothing
    EXPECT_EQ(shown(run({"axtree"})), signIn("Me@example.com", "s3cret!"));
    run(TAP_SIGN_IN);
    EXPECT_EQ(shown(run({"axtree"})), WELCOME);
    run(TAP_SIGN_IN);  // Sign Out, at the same place: back, with what was typed
    EXPECT_EQ(shown(run({"axtree"})), signIn("Me@example.com", "s3cret!"));
    expectLanded(dir, t);
  }
}

// One batch reads each new screen at once (the device forgets what it read
// for the previous capture), answers as the single calls do, and leaves
// the app where a later process finds it.
TEST(DemoApp, OneBatchReadsEachNewScreen) {
  for (const Transport& t : BOTH) {
    SCOPED_TRACE(t.name);
    DeveloperDir dir(appDevices(demoApp(), t.device));
    Environment env = envFor(dir, t.hid);
    Result r = runBatch(
        "axtree\n"
        "tap 195 215.5 390 844\n"
        "text me@example.com\n"
        "axtree\n"
        "tap 195 391 390 844\n"
        "axtree\n",
        env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> answers = lines(r.out);
    ASSERT_EQ(answers.size(), 6u) << r.out;
    EXPECT_EQ(shown(answers[0]), signIn("", ""));
    EXPECT_EQ(answers[1], "ok");
    EXPECT_EQ(answers[2], "ok");
    EXPECT_EQ(shown(answers[3]), signIn("me@example.com", ""));
    EXPECT_EQ(answers[4], "ok");
    EXPECT_EQ(shown(answers[5]), WELCOME);
    Result later = runGlimra({"axtree"}, env);
    EXPECT_EQ(later.out, answers[5] + "\n");
    expectLanded(dir, t);
  }
}

// The app takes the place of the fixed tree; the device's other
// accessibility settings still hold, and it logs the requests as before.
TEST(DemoApp, TheAppTakesThePlaceOfTheFixedTree) {
  Json fixed = {{"accessibilityRole", "AXApplication"}, {"accessibilityLabel", "Fixed"}};
  DeveloperDir dir(appDevices(demoApp(), {{"accessibility", {{"frontmost", fixed}, {"responseMs", 1}}}}));
  Result r = runGlimra({"axtree"}, envFor(dir, "legacy"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(shown(r.out), signIn("", ""));
  std::vector<std::string> log = lines(dir.deviceFile("D1", "ax.log"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "frontmost");
  EXPECT_EQ(log[1], "root accessibilityFrame");
}

// With Device Hub attached the guest no longer listens to the legacy
// keyboard (hubAttached: true) or to any legacy input ("all"): what the
// legacy client sends then completes but goes to hid-shadowed.log, and the
// app stays as it was. So does input that the guest's daemon dropped.
TEST(DemoApp, InputThatDidNotLandLeavesNoEffect) {
  struct Case {
    const char* name;
    const char* hid;
    Json device;
    std::string screen;  // after a tap on the email field, typing, and a tap on Sign In
  };
  const std::vector<Case> cases = {
      {"Device Hub takes the keyboard: the taps land, the keys don't", "legacy", {{"hubAttached", true}}, WELCOME},
      {"Device Hub takes everything", "legacy", {{"hubAttached", "all"}}, signIn("", "")},
      {"the daemon's services never come up", "coredevice", {{"dtuhid", {{"setupMs", 600000}}}}, signIn("", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(appDevices(demoApp(), c.device));
    Environment env = envFor(dir, c.hid);
    for (const auto& args : std::vector<std::vector<std::string>>{TAP_EMAIL, {"text", "x"}}) {
      EXPECT_EQ(runGlimra(args, env).status, 0);
    }
    Result typed = runGlimra({"axtree"}, env);
    EXPECT_EQ(runGlimra(TAP_SIGN_IN, env).status, 0);
    Result after = runGlimra({"axtree"}, env);
    EXPECT_EQ(after.err, "");
    EXPECT_EQ(shown(after.out), c.screen);
    if (c.screen == WELCOME) EXPECT_EQ(shown(typed.out), signIn("", ""));
  }
  // What Device Hub shadows was sent all the same.
  DeveloperDir dir(appDevices(demoApp(), {{"hubAttached", "all"}}));
  EXPECT_EQ(runGlimra(TAP_SIGN_IN, envFor(dir, "legacy")).status, 0);
  EXPECT_EQ(virtualsim::shadowedLog(dir.deviceDir("D1")).size(), 2u);
  EXPECT_TRUE(virtualsim::hidLog(dir.deviceDir("D1")).empty());
}

// A configuration error is the device's, written once per process to
// standard error, and the app goes on without it.
TEST(DemoApp, ConfigurationErrorsAreWrittenOnce) {
  const std::string noApp = R"({"screen":[0,0],"error":"no-translation-object"})";
  struct Case {
    const char* name;
    Json app;
    std::string before, after;  // the screen before and after a tap on Sign In
    std::string err;
  };
  Json unknownStart = demoApp();
  unknownStart["start"] = "home";
  Json unknownGoesTo = demoApp();
  unknownGoesTo["screens"]["signIn"]["accessibilityChildren"][0]["accessibilityChildren"][5]["goesTo"] = "home";
  const std::vector<Case> cases = {
      {"an unknown start screen: no app shows", unknownStart, noApp, noApp,
       "virtualsim: device D1: app: unknown screen \"home\" in \"start\"\n"},
      {"an unknown goesTo: the screen stays", unknownGoesTo, signIn("", ""), signIn("", ""),
       "virtualsim: device D1: app: unknown screen \"home\" in \"goesTo\" of \"signIn\" root/0/5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(appDevices(c.app));
    Environment env = envFor(dir, "legacy");
    Result r = runBatch("axtree\ntap 195 391 390 844\naxtree\naxtree\n", env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> answers = lines(r.out);
    ASSERT_EQ(answers.size(), 4u) << r.out;
    auto screen = [](const std::string& answer) {
      return answer.find("\"error\"") != std::string::npos ? answer : shown(answer);
    };
    EXPECT_EQ(screen(answers[0]), c.before);
    EXPECT_EQ(screen(answers[2]), c.after);
    EXPECT_EQ(answers[3], answers[2]);
    // Once per process: again in the next one.
    EXPECT_EQ(runGlimra({"axtree"}, env).err, c.err);
  }
}

}  // namespace
}  // namespace glimra::e2e
