// find and tap-on on a virtual device whose frontmost app has 10,001
// elements, each paired in every iteration with what it replaces, so that
// both see the same machine load:
//
// - find with one criterion against axtree: a capture, the match and the
//   match objects against a capture and the whole document; and the
//   matching's own share of find (the usability check, the walk and the
//   writing of the matches, on the captured tree);
// - tap-on against a capture plus a tap: the capture, the match and a tap on
//   the legacy channel of the virtual SimulatorKit, against the capture and
//   the same tap given as numbers.
//
// Build: cmake --preset bench && cmake --build --preset bench
// Run:   build-bench/bench/elements_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "accessibility/capture.h"
#include "accessibility/query.h"
#include "bench_tree.h"
#include "cli/discovery.h"
#include "cli/elements.h"
#include "hid/choice.h"
#include "input/input.h"
#include "platform/objc_runtime.h"

namespace {

namespace ax = glimra::accessibility;
namespace cli = glimra::cli;
using Clock = std::chrono::steady_clock;
using glimra::bench::Developer;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

cli::Command parsed(const std::vector<std::string>& words) {
  auto p = cli::parseCommand(words, false);
  if (!std::holds_alternative<cli::Command>(p)) std::abort();
  return std::get<cli::Command>(p);
}

// One criterion that holds for one element in eight: a contains-match,
// with a sizeable answer to write.
const std::vector<std::string> FIND = {"find", "label~inbox"};

void BM_FindAgainstAxtree(benchmark::State& state) {
  static Developer dev(glimra::bench::devicesJson(R"("frontmost":)" + glimra::bench::bigTree()));
  setenv("GLIMRA_DEVELOPER_DIR", dev.path.c_str(), 1);
  glimra::platform::objc::AutoreleasePool pool;
  cli::Discovery found = cli::discover();
  cli::Capture capture = [&found] { return ax::captureTree(found.device.get()); };
  const cli::Command find = parsed(FIND);
  const ax::Query& query = std::get<cli::Find>(find).query;

  std::vector<double> axtree, finds, matching;
  std::size_t matches = 0;
  bool findFirst = false;
  for (auto _ : state) {
    auto runAxtree = [&] {
      auto start = Clock::now();
      std::string doc = ax::accessibilityTreeJSON(found.device.get());
      axtree.push_back(secondsSince(start));
      benchmark::DoNotOptimize(doc);
    };
    auto runFind = [&] {
      auto start = Clock::now();
      std::optional<cli::Answer> answer = cli::answerElementCommand(capture, find);
      finds.push_back(secondsSince(start));
      if (!answer || answer->failed) std::abort();
    };
    // Each first in every other iteration: neither gains from going second.
    if (findFirst) runFind();
    runAxtree();
    if (!findFirst) runFind();
    findFirst = !findFirst;

    state.PauseTiming();
    ax::AXTree tree = capture();
    auto start = Clock::now();
    if (ax::unusable(tree)) std::abort();
    std::vector<ax::Match> found = ax::find(*tree.root, query);
    std::string line = ax::emitMatches(found);
    matching.push_back(secondsSince(start));
    matches = found.size();
    benchmark::DoNotOptimize(line);
    state.ResumeTiming();
  }
  double a = median(axtree), f = median(finds), m = median(matching);
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["ms_axtree"] = a * 1e3;
  state.counters["ms_find"] = f * 1e3;
  state.counters["x_axtree"] = f / a;
  state.counters["matching_share"] = m / f;
  std::printf(
      "find %s: %zu matches; median %.1f ms against axtree's %.1f ms: "
      "%.3f x; the matching %.2f ms, "
      "%.2f%% of find\n",
      FIND[1].c_str(), matches, f * 1e3, a * 1e3, f / a, m * 1e3, 100 * m / f);
}

void BM_TapOnAgainstCaptureAndTap(benchmark::State& state) {
  static Developer dev(glimra::bench::devicesJson(R"("frontmost":)" + glimra::bench::bigTree()),
                       GLIMRA_DEMO_DEVELOPER_DIR);
  setenv("GLIMRA_DEVELOPER_DIR", dev.path.c_str(), 1);
  glimra::platform::objc::AutoreleasePool pool;
  cli::Discovery found = cli::discover();
  cli::Capture capture = [&found] { return ax::captureTree(found.device.get()); };
  // One element in the middle of the tree, on its small screen (390 x 44.5).
  const cli::TapOn tapOn = std::get<cli::TapOn>(parsed({"tap-on", "identifier=item.2.5040"}));

  auto tap = [&](const cli::Tap& t) {
    auto opened =
        glimra::hid::openTransport(glimra::hid::TransportChoice::legacy, found.device.get(), found.developerDir);
    if (opened.reason) std::abort();
    if (glimra::input::tap(*opened.value, t.x, t.y, t.w, t.h, t.count)) std::abort();
  };

  std::vector<double> separate, together;
  bool tapOnFirst = false;
  for (auto _ : state) {
    auto byHand = [&] {
      auto start = Clock::now();
      ax::AXTree tree = capture();
      std::vector<ax::Match> found = ax::find(*tree.root, tapOn.query);
      if (found.size() != 1) std::abort();
      const ax::AXNode& target = *found[0].node;
      cli::Tap byNumbers{target.frame[0] + target.frame[2] / 2, target.frame[1] + target.frame[3] / 2, tree.screen[0],
                         tree.screen[1], 1};
      tap(byNumbers);
      separate.push_back(secondsSince(start));
    };
    auto byTapOn = [&] {
      auto start = Clock::now();
      cli::TapPlan plan = cli::planTapOn(capture, tapOn);
      if (plan.answer.failed) std::abort();
      tap(plan.tap);
      together.push_back(secondsSince(start));
    };
    if (tapOnFirst) byTapOn();
    byHand();
    if (!tapOnFirst) byTapOn();
    tapOnFirst = !tapOnFirst;
  }
  double s = median(separate), t = median(together);
  state.counters["ms_capture_and_tap"] = s * 1e3;
  state.counters["ms_tap_on"] = t * 1e3;
  state.counters["x_capture_and_tap"] = t / s;
  std::printf("tap-on: median %.1f ms against a capture plus a tap's %.1f ms: %.3f x\n", t * 1e3, s * 1e3, t / s);
}

}  // namespace

BENCHMARK(BM_FindAgainstAxtree)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapOnAgainstCaptureAndTap)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
