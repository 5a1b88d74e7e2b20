// find, at, wait and tap-on over captures that the test hands them: what
// each answers, what tap-on would tap, and wait's rhythm and ends.
#include "cli/elements.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/interrupt.h"

namespace glimra::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using accessibility::AXNode;
using accessibility::AXTree;

AXNode element(std::string label, std::vector<double> frame, std::vector<AXNode> children = {}) {
  AXNode n;
  n.label = std::move(label);
  n.frame = std::move(frame);
  n.children = std::move(children);
  return n;
}

AXTree screen(AXNode root, std::vector<double> size = {390, 844}) {
  AXTree t;
  t.screen = std::move(size);
  t.root = std::move(root);
  return t;
}

AXTree failedCapture(std::string reason) {
  AXTree t;
  t.error = std::move(reason);
  return t;
}

// A sign-in screen: two buttons labelled OK, one off the screen's right
// edge, one of no size.
AXTree signIn() {
  return screen(element(
      "app", {0, 0, 390, 844},
      {element("OK", {20, 100, 100, 50}), element("OK", {200, 100, 101, 50}), element("Sign In", {24, 366, 342, 50.5}),
       element("Away", {380, 10, 40, 10}), element("Flat", {10, 10, 20, 0}), element("Above", {10, -30, 10, 10})}));
}

Command parsed(const std::vector<std::string>& words) {
  auto p = parseCommand(words, false);
  if (auto* r = std::get_if<Refusal>(&p)) ADD_FAILURE() << "refused: " << r->reason;
  return std::get<Command>(p);
}

// Captures in turn from a list (its last again and again), noting when each
// began and ended.
struct Captures {
  explicit Captures(std::vector<AXTree> list) : trees(std::move(list)) {}
  std::vector<AXTree> trees;
  std::vector<Clock::time_point> starts, ends;
  Capture capture() {
    return [this] {
      starts.push_back(Clock::now());
      AXTree t = trees[std::min(starts.size(), trees.size()) - 1];
      ends.push_back(Clock::now());
      return t;
    };
  }
};

Answer answer(Captures& c, const std::vector<std::string>& words) {
  std::optional<Answer> a = answerElementCommand(c.capture(), parsed(words));
  EXPECT_TRUE(a.has_value());
  return a.value_or(Answer{});
}

TEST(Elements, FindAndAtAnswerOrFailAfterOneCapture) {
  Captures good({signIn()});
  Answer found = answer(good, {"find", "label=OK"});
  EXPECT_FALSE(found.failed);
  EXPECT_EQ(found.line.substr(0, 1), "[");
  EXPECT_NE(found.line.find(R"("path":[0]},)"), std::string::npos) << found.line;
  EXPECT_NE(found.line.find(R"("path":[1]}])"), std::string::npos) << found.line;
  EXPECT_EQ(answer(good, {"find", "label=Nothing"}).line, "[]");
  Answer under = answer(good, {"at", "250", "120"});
  EXPECT_EQ(under.line.substr(0, 18), R"({"role":"","label")");
  EXPECT_NE(under.line.find(R"("path":[1]})"), std::string::npos) << under.line;
  EXPECT_EQ(answer(good, {"at", "390", "0"}).failed.text(), "no-such-element");
  EXPECT_EQ(good.starts.size(), 4u);

  AXTree infinite = signIn();
  infinite.root->children[3].frame[0] = std::numeric_limits<double>::infinity();
  for (const AXTree& bad : {failedCapture("no-translation-object"), infinite}) {
    std::string reason = bad.error ? "capture-failed: no-translation-object" : "capture-failed: encode-failed";
    Captures c({bad});
    for (const auto& words : std::vector<std::vector<std::string>>{{"find"}, {"at", "1", "1"}}) {
      Answer a = answer(c, words);
      EXPECT_EQ(a.failed.text(), reason);
      EXPECT_EQ(a.line, "");
    }
  }
  Captures none({signIn()});
  EXPECT_FALSE(answerElementCommand(none.capture(), parsed({"axtree"})));
  EXPECT_FALSE(answerElementCommand(none.capture(), parsed({"tap-on", "label=OK"})));
  EXPECT_TRUE(none.starts.empty());
}

TEST(Elements, TapOnTapsTheCentreOfTheOneMatchOrNothing) {
  struct Case {
    std::vector<std::string> words;
    AXTree tree;
    std::string failed;  // "" when it taps
    Tap tap{};
  };
  AXTree noScreen = signIn();
  noScreen.screen = {0, 0};
  AXTree narrow = signIn();
  narrow.screen = {0, 844};
  const std::vector<Case> cases = {
      {{"tap-on", "label=Sign In"}, signIn(), "", {195, 391.25, 390, 844, 1}},
      {{"tap-on", "label=Sign In", "count=3"}, signIn(), "", {195, 391.25, 390, 844, 3}},
      {{"tap-on", "label=OK", "index=1"}, signIn(), "", {250.5, 125, 390, 844, 1}},
      {{"tap-on", "label=OK"}, signIn(), "ambiguous-element 2"},
      {{"tap-on", "label~"}, signIn(), "ambiguous-element 7"},
      {{"tap-on", "label=OK", "index=2"}, signIn(), "no-such-element"},
      {{"tap-on", "label=Nothing"}, signIn(), "no-such-element"},
      {{"tap-on", "label=Away"}, signIn(), "element-off-screen"},   // centre at x 400 of 390
      {{"tap-on", "label=Above"}, signIn(), "element-off-screen"},  // centre at y -25
      {{"tap-on", "label=Flat"}, signIn(), "element-off-screen"},   // no height
      {{"tap-on", "label=Sign In"}, noScreen, "element-off-screen"},
      {{"tap-on", "label=Sign In"}, narrow, "element-off-screen"},
      {{"tap-on", "label=Sign In"}, failedCapture("no-root-element"), "capture-failed: no-root-element"},
      // The root's centre on a screen that is the root's size.
      {{"tap-on", "index=0"}, screen(element("app", {0, 0, 2, 2}), {2, 2}), "", {1, 1, 2, 2, 1}},
      // A centre on the right edge is off the screen; just inside it is on.
      {{"tap-on", "index=1"},
       screen(element("", {0, 0, 10, 10}, {element("", {8, 0, 4, 4})}), {10, 10}),
       "element-off-screen"},
      {{"tap-on", "index=1"},
       screen(element("", {0, 0, 10, 10}, {element("", {7.5, 7.5, 4.5, 4.5})}), {10, 10}),
       "",
       {9.75, 9.75, 10, 10, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1] + (c.failed.empty() ? "" : " -> " + c.failed));
    Captures captures({c.tree});
    TapPlan plan = planTapOn(captures.capture(), std::get<TapOn>(parsed(c.words)));
    EXPECT_EQ(captures.starts.size(), 1u);
    EXPECT_EQ(plan.answer.failed.text(), c.failed);
    if (!c.failed.empty()) {
      EXPECT_EQ(plan.answer.line, "");
      continue;
    }
    EXPECT_EQ(plan.tap.x, c.tap.x);
    EXPECT_EQ(plan.tap.y, c.tap.y);
    EXPECT_EQ(plan.tap.w, c.tap.w);
    EXPECT_EQ(plan.tap.h, c.tap.h);
    EXPECT_EQ(plan.tap.count, c.tap.count);
    EXPECT_EQ(plan.answer.line.front(), '{');
    EXPECT_NE(plan.answer.line.find(R"("path":)"), std::string::npos);
  }
}

TEST(ElementsWait, AnswersAtTheFirstCaptureThatMeetsIt) {
  AXTree before = screen(element("app", {0, 0, 390, 844}, {element("Sign In", {0, 0, 10, 10})}));
  AXTree after = screen(element("app", {0, 0, 390, 844}, {element("Welcome", {0, 0, 10, 10})}));
  Captures c({before, failedCapture("no-translation-object"), before, after});
  Answer a = answer(c, {"wait", "label=Welcome", "timeout=30"});
  EXPECT_FALSE(a.failed) << a.failed.text();
  EXPECT_NE(a.line.find(R"("label":"Welcome")"), std::string::npos) << a.line;
  ASSERT_EQ(c.starts.size(), 4u);
  // Each capture starts at least the interval after the previous one ended.
  for (std::size_t i = 1; i < c.starts.size(); ++i) EXPECT_GE(c.starts[i] - c.ends[i - 1], 100ms) << i;

  // gone: until nothing matches, answering [].
  Captures g({before, failedCapture("no-translation-object"), after});
  Answer gone = answer(g, {"wait", "label=Sign In", "gone"});
  EXPECT_FALSE(gone.failed) << gone.failed.text();
  EXPECT_EQ(gone.line, "[]");
  EXPECT_EQ(g.starts.size(), 3u) << "a failed capture is not 'gone'";

  // Already met: one capture, no pause.
  Captures now({after});
  auto started = Clock::now();
  EXPECT_FALSE(answer(now, {"wait", "label=Welcome", "timeout=0"}).failed);
  EXPECT_EQ(now.starts.size(), 1u);
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST(ElementsWait, TimesOutAfterItsTimeWithTheCapturesItAllowed) {
  AXTree before = screen(element("app", {0, 0, 390, 844}));
  struct Case {
    std::string timeout;
    double seconds;
  };
  for (const Case& t : {Case{"timeout=0", 0}, Case{"timeout=0.35", 0.35}, Case{"timeout=0.05", 0.05}}) {
    SCOPED_TRACE(t.timeout);
    Captures c({before});
    auto started = Clock::now();
    Answer a = answer(c, {"wait", "label=Welcome", t.timeout});
    auto took = Clock::now() - started;
    EXPECT_EQ(a.failed.text(), "wait-timed-out");
    EXPECT_EQ(a.line, "");
    EXPECT_GE(took, std::chrono::duration<double>(t.seconds));
    // The first capture at once, then one per interval at most, each
    // starting before the time-out.
    ASSERT_GE(c.starts.size(), 1u);
    EXPECT_LE(c.starts.size(), static_cast<std::size_t>(std::floor(t.seconds / 0.1)) + 1);
    for (auto s : c.starts) EXPECT_LT(s - started, std::chrono::duration<double>(t.seconds) + 1ms);
  }
  // The time-out's reason is the last capture's when that one failed, and
  // only then.
  Captures lastFailed({before, failedCapture("no-translation-object")});
  EXPECT_EQ(answer(lastFailed, {"wait", "label=Welcome", "timeout=0.5"}).failed.text(),
            "capture-failed: no-translation-object");
  Captures firstFailed({failedCapture("no-translation-object"), before});
  EXPECT_EQ(answer(firstFailed, {"wait", "label=Welcome", "timeout=0.5"}).failed.text(), "wait-timed-out");
  EXPECT_GE(firstFailed.starts.size(), 2u);
  Captures infinite({[] {
    AXTree t = screen(element("app", {0, 0, 390, 844}));
    t.screen[1] = std::nan("");
    return t;
  }()});
  EXPECT_EQ(answer(infinite, {"wait", "timeout=0"}).failed.text(), "capture-failed: encode-failed");
}

TEST(ElementsWait, AStopEndsItAtOnce) {
  platform::interrupt::StopWindow window;
  Captures c({screen(element("app", {0, 0, 390, 844}))});
  std::thread other([] {
    std::this_thread::sleep_for(250ms);
    raise(SIGTERM);
  });
  auto started = Clock::now();
  Answer a = answer(c, {"wait", "label=Welcome", "timeout=60"});
  auto took = Clock::now() - started;
  other.join();
  EXPECT_EQ(a.failed.text(), "input-interrupted");
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 50s) << "not at the time-out";
}

}  // namespace
}  // namespace glimra::cli
