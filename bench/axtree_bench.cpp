// axtree on a virtual device whose frontmost app has 10,001 elements.
//
// Time: one capture in this process (the virtual CoreSimulator and
// translator loaded as the tool loads them), divided by the requests it
// made, against the floor of one bare round trip through the same dispatch:
// an async call to a serial queue whose block leaves a group that the
// caller waits on. Both are timed in every iteration, and the medians set
// against each other.
//
// Memory: in a fresh process that has made discovery as the tool does (and
// so read devices.json), the peak resident size during one capture above
// the resident size before it, set against the size of the document.
//
// Build: bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release
//   -DGLIMRA_BUILD_BENCHMARKS=ON -DGLIMRA_BUILD_TESTS=OFF
// Run:   build-bench/bench/axtree_bench

#include <benchmark/benchmark.h>
#include <dispatch/dispatch.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accessibility/bridge.h"
#include "bench_tree.h"
#include "accessibility/capture.h"
#include "cli/discovery.h"
#include "platform/objc_runtime.h"

namespace {

using glimra::bench::bigTree;
using glimra::bench::devicesJson;
using glimra::bench::Developer;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds for n bare round trips: an async call to a serial queue whose
// block leaves a group that this thread waits on.
double roundTrips(dispatch_queue_t queue, std::size_t n) {
  auto start = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    dispatch_group_t group = dispatch_group_create();
    dispatch_group_enter(group);
    dispatch_async(queue, ^{
      dispatch_group_leave(group);
    });
    dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
    dispatch_release(group);
  }
  return secondsSince(start);
}

// Each iteration: one capture, then as many bare round trips as it made
// requests, so that both see the same machine load.
void BM_AxtreeAgainstRoundTrip(benchmark::State& state) {
  static Developer dev(devicesJson(R"("frontmost":)" + bigTree()));
  setenv("GLIMRA_DEVELOPER_DIR", dev.path.c_str(), 1);
  glimra::platform::objc::AutoreleasePool pool;
  glimra::cli::Discovery found = glimra::cli::discover();
  dispatch_queue_t queue = dispatch_queue_create("dev.glimra.bench", DISPATCH_QUEUE_SERIAL);

  std::size_t before = dev.logLines();
  std::string doc = glimra::accessibility::accessibilityTreeJSON(found.device.get());  // warm-up
  std::size_t requests = dev.logLines() - before;

  std::vector<double> perRequest, floor;
  for (auto _ : state) {
    auto start = Clock::now();
    doc = glimra::accessibility::accessibilityTreeJSON(found.device.get());
    perRequest.push_back(secondsSince(start) / static_cast<double>(requests));
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    floor.push_back(roundTrips(queue, requests) / static_cast<double>(requests));
    state.ResumeTiming();
  }
  dispatch_release(queue);
  double axtree = median(perRequest), bare = median(floor);
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["document_bytes"] = static_cast<double>(doc.size());
  state.counters["us_per_request"] = axtree * 1e6;
  state.counters["us_round_trip"] = bare * 1e6;
  state.counters["x_round_trip"] = axtree / bare;
  std::printf("axtree: %zu requests per capture; median %.2f us per request against %.2f us per bare round trip: "
              "%.2f x\n",
              requests, axtree * 1e6, bare * 1e6, axtree / bare);
}

// The bridge alone: the tool's request handler against a device that answers
// at once on the completion queue, against the same bare round trip. This
// is the tool's own share of a request; the rest of a capture's request is
// the virtual translator's and the virtual device's.
void answerAtOnce(id, SEL, id request, dispatch_queue_t queue, void (^completion)(id)) {
  dispatch_async(queue, ^{
    completion(request);
  });
}

void BM_BridgeAgainstRoundTrip(benchmark::State& state) {
  namespace objc = glimra::platform::objc;
  constexpr std::size_t REQUESTS = 20000;
  const char* send = "sendAccessibilityRequestAsync:completionQueue:completionHandler:";
  objc::Class cls = objc::lookUpClass("BenchImmediateDevice");
  if (!cls) {
    cls = objc::allocateClass(objc::lookUpClass("NSObject"), "BenchImmediateDevice");
    objc::addMethod(cls, objc::selector(send), reinterpret_cast<objc::Imp>(answerAtOnce), "v@:@^v@?");
    objc::registerClass(cls);
  }
  objc::AutoreleasePool pool;
  objc::Ref device = objc::Ref::adopt(objc::fromId(objc::call<id>(objc::toId(objc::alloc(cls)), sel_registerName("init"))));
  glimra::accessibility::BridgeDelegate delegate(device.get(), objc::implementation(device.get(), objc::selector(send)),
                                                 objc::selector(send));
  objc::Ref token = objc::makeString("T");
  auto handler = reinterpret_cast<id (^)(id)>(objc::call<id>(
      objc::toId(delegate.object()), sel_registerName("accessibilityTranslationDelegateBridgeCallbackWithToken:"),
      objc::toId(token.get())));
  dispatch_queue_t queue = dispatch_queue_create("dev.glimra.bench", DISPATCH_QUEUE_SERIAL);
  std::vector<double> perRequest, floor;
  for (auto _ : state) {
    auto start = Clock::now();
    for (std::size_t i = 0; i < REQUESTS; ++i) {
      objc::AutoreleasePool each;
      benchmark::DoNotOptimize(handler(objc::toId(token.get())));
    }
    perRequest.push_back(secondsSince(start) / REQUESTS);
    state.PauseTiming();
    floor.push_back(roundTrips(queue, REQUESTS) / REQUESTS);
    state.ResumeTiming();
  }
  dispatch_release(queue);
  double bridge = median(perRequest), bare = median(floor);
  state.counters["us_per_request"] = bridge * 1e6;
  state.counters["us_round_trip"] = bare * 1e6;
  state.counters["x_round_trip"] = bridge / bare;
  std::printf("bridge: median %.2f us per request against %.2f us per bare round trip: %.2f x\n", bridge * 1e6,
              bare * 1e6, bridge / bare);
}

long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// In a fresh process (this program run with --peak-memory DIR): discovery as
// the tool makes it, then one capture. Prints the document's size, the
// resident size before the capture and the peak during it, in KiB.
int peakMemory(const char* developerDir) {
  setenv("GLIMRA_DEVELOPER_DIR", developerDir, 1);
  glimra::platform::objc::AutoreleasePool pool;
  glimra::cli::Discovery found = glimra::cli::discover();
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  long before = statusKb("VmRSS:");
  std::string doc = glimra::accessibility::accessibilityTreeJSON(found.device.get());
  long peak = statusKb("VmHWM:");
  std::printf("%zu %ld %ld\n", doc.size(), before, peak);
  return 0;
}

void BM_PeakMemory(benchmark::State& state) {
  static Developer dev(devicesJson(R"("frontmost":)" + bigTree()));
  for (auto _ : state) {
    std::string command = "/proc/" + std::to_string(getpid()) + "/exe --peak-memory " + dev.path;
    FILE* child = popen(command.c_str(), "r");
    std::size_t docBytes = 0;
    long before = 0, peak = 0;
    if (!child || std::fscanf(child, "%zu %ld %ld", &docBytes, &before, &peak) != 3) std::abort();
    pclose(child);
    double above = static_cast<double>(peak - before) * 1024;
    state.counters["document_bytes"] = static_cast<double>(docBytes);
    state.counters["rss_before_KiB"] = static_cast<double>(before);
    state.counters["peak_KiB"] = static_cast<double>(peak);
    state.counters["x_document"] = above / static_cast<double>(docBytes);
    std::printf("axtree memory: document %zu bytes; resident %ld KiB before the capture, peak %ld KiB: "
                "%.0f KiB above = %.2f x the document\n",
                docBytes, before, peak, above / 1024, above / static_cast<double>(docBytes));
  }
}

}  // namespace

BENCHMARK(BM_BridgeAgainstRoundTrip)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AxtreeAgainstRoundTrip)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-memory") == 0) return peakMemory(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
