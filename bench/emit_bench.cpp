// emit on a 50,000-node tree against RapidJSON's Writer walking the same
// tree and nlohmann::json dumping a DOM of it built before the timing.
//
// Both baselines write integral coordinates as integers (as emit does), so
// the three documents carry the same numbers; they differ only in the
// solidus, which neither library escapes. bytes_per_second counts each
// writer's own output; items_per_second is documents per second, the fair
// ratio between them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "accessibility/tree.h"

namespace {

using glimra::accessibility::AXNode;
using glimra::accessibility::AXTree;

constexpr int NODE_COUNT = 50000;
// Of the coordinates: one in five arbitrary (half of them thirds, as on 3x
// screens), one in five a half, the rest integral.
constexpr size_t ARBITRARY_PERCENT = 20, HALF_PERCENT = 20;

// A sign-in, settings and feed style app: short roles and identifiers, labels
// in several scripts, now and then a date, a path or a quote that needs an
// escape; coordinates mostly integral or halves, some arbitrary.
class TreeMaker {
 public:
  AXTree make() {
    AXTree t;
    t.root = node(0);
    t.root->frame = {0, 0, 390, 844};
    t.screen = {390, 844};
    // Breadth first, so the tree is wide near the top and leafy below.
    std::vector<std::pair<AXNode*, int>> open{{&*t.root, 0}};
    int made = 1;
    for (size_t i = 0; i < open.size() && made < NODE_COUNT; ++i) {
      auto [parent, depth] = open[i];
      int n = static_cast<int>(depth < 3 ? 2 + pick(6) : pick(4));
      n = std::min(n, NODE_COUNT - made);
      parent->children.reserve(static_cast<size_t>(n));
      for (int c = 0; c < n; ++c) parent->children.push_back(node(depth + 1));
      made += n;
      for (auto& child : parent->children) open.push_back({&child, depth + 1});
    }
    return t;
  }

 private:
  AXNode node(int depth) {
    static const std::vector<std::string> ROLES = {
        "AXButton", "AXStaticText", "AXGroup", "AXTextField", "AXImage", "AXCell",
        "AXSwitch", "AXLink", "AXHeading", "AXScrollArea", "AXSecureTextField", "AXOther"};
    static const std::vector<std::string> LABELS = {
        "", "", "Sign in", "Email", "Password", "Forgot password?", "Create account",
        "Settings", "Notifications", "Privacy & Security", "Back", "Done", "Cancel",
        "ログイン", "設定", "Connexion réussie", "Übersicht", "Привет", "Like 👍", "New 🔔 alerts",
        "Updated 12/05/2024", "Open https://example.com/help", "Say \"hello\"", "Two\nlines",
        "A much longer description of an item in the feed, the kind of text a cell carries"};
    static const std::vector<std::string> VALUES = {
        "", "", "", "", "", "1", "0", "50%", "ann@example.com", "12:45", "On", "Page 3 of 12"};
    static const std::vector<std::string> ACTIONS = {
        "AXPress", "AXScrollToVisible", "AXShowMenu", "AXIncrement", "AXDecrement"};
    AXNode n;
    n.role = ROLES[pick(ROLES.size())];
    n.label = LABELS[pick(LABELS.size())];
    n.value = VALUES[pick(VALUES.size())];
    if (pick(3) == 0) n.identifier = "cell." + std::to_string(depth) + "." + std::to_string(pick(500));
    n.frame = {coordinate(390), coordinate(844), coordinate(390), coordinate(120)};
    n.enabled = pick(10) != 0;
    for (int a = static_cast<int>(pick(4)); a > 1; --a) n.actions.push_back(ACTIONS[pick(ACTIONS.size())]);
    return n;
  }

  double coordinate(int range) {
    double whole = static_cast<double>(pick(range));
    size_t roll = pick(100);
    if (roll < ARBITRARY_PERCENT / 2) return whole + 1.0 / 3.0;  // a third, as on 3x screens
    if (roll < ARBITRARY_PERCENT) return std::uniform_real_distribution<double>(0, range)(rng_);
    if (roll < ARBITRARY_PERCENT + HALF_PERCENT) return whole + 0.5;
    return whole;
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::mt19937_64 rng_{42};
};

const AXTree& tree() {
  static const AXTree t = TreeMaker().make();
  return t;
}

int countNodes(const AXNode& n) {
  int count = 1;
  for (const auto& c : n.children) count += countNodes(c);
  return count;
}

int depth(const AXNode& n) {
  int deepest = 0;
  for (const auto& c : n.children) deepest = std::max(deepest, depth(c));
  return deepest + 1;
}

bool integral(double v) { return std::trunc(v) == v && std::fabs(v) < 9007199254740992.0; }

template <typename W>
void rapidNode(W& w, const AXNode& n) {
  w.StartObject();
  w.Key("role");
  w.String(n.role.data(), static_cast<rapidjson::SizeType>(n.role.size()));
  w.Key("label");
  w.String(n.label.data(), static_cast<rapidjson::SizeType>(n.label.size()));
  w.Key("value");
  w.String(n.value.data(), static_cast<rapidjson::SizeType>(n.value.size()));
  w.Key("identifier");
  w.String(n.identifier.data(), static_cast<rapidjson::SizeType>(n.identifier.size()));
  w.Key("frame");
  w.StartArray();
  for (double v : n.frame) {
    if (integral(v)) w.Int64(static_cast<std::int64_t>(v));
    else w.Double(v);
  }
  w.EndArray();
  w.Key("enabled");
  w.Bool(n.enabled);
  w.Key("actions");
  w.StartArray();
  for (const auto& a : n.actions) w.String(a.data(), static_cast<rapidjson::SizeType>(a.size()));
  w.EndArray();
  w.Key("children");
  w.StartArray();
  for (const auto& c : n.children) rapidNode(w, c);
  w.EndArray();
  w.EndObject();
}

// ordered_json keeps the key order of the document.
nlohmann::ordered_json orderedNode(const AXNode& n) {
  nlohmann::ordered_json j;
  j["role"] = n.role;
  j["label"] = n.label;
  j["value"] = n.value;
  j["identifier"] = n.identifier;
  nlohmann::ordered_json frame = nlohmann::ordered_json::array();
  for (double v : n.frame) {
    if (integral(v)) frame.push_back(static_cast<std::int64_t>(v));
    else frame.push_back(v);
  }
  j["frame"] = std::move(frame);
  j["enabled"] = n.enabled;
  j["actions"] = n.actions;
  nlohmann::ordered_json children = nlohmann::ordered_json::array();
  for (const auto& c : n.children) children.push_back(orderedNode(c));
  j["children"] = std::move(children);
  return j;
}

void BM_Emit(benchmark::State& state) {
  const AXTree& t = tree();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string doc = glimra::accessibility::emit(t);
    bytes = doc.size();
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.counters["nodes"] = countNodes(*t.root);
  state.counters["levels"] = depth(*t.root);
}
BENCHMARK(BM_Emit)->Unit(benchmark::kMillisecond);

void rapidTree(rapidjson::StringBuffer& buffer, const AXTree& t) {
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("screen");
  w.StartArray();
  for (double v : t.screen) w.Int64(static_cast<std::int64_t>(v));
  w.EndArray();
  w.Key("root");
  rapidNode(w, *t.root);
  w.EndObject();
}

// A new buffer per document, as emit makes its own.
void BM_RapidJsonWriter(benchmark::State& state) {
  const AXTree& t = tree();
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidTree(buffer, t);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RapidJsonWriter)->Unit(benchmark::kMillisecond);

// RapidJSON at its best: one buffer kept warm across documents.
void BM_RapidJsonWriterWarmBuffer(benchmark::State& state) {
  const AXTree& t = tree();
  size_t bytes = 0;
  rapidjson::StringBuffer buffer;
  for (auto _ : state) {
    buffer.Clear();
    rapidTree(buffer, t);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RapidJsonWriterWarmBuffer)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  const AXTree& t = tree();
  nlohmann::ordered_json dom;
  dom["screen"] = {390, 844};
  dom["root"] = orderedNode(*t.root);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string doc = dom.dump();
    bytes = doc.size();
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
