// GLIMRA_DEVICE end to end: which device of a set receives the input and the
// accessibility requests, the two reasons of a choice that can't be met, and
// callers that drive two devices at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "e2e/hid_log.h"

namespace glimra::e2e {
namespace {

constexpr const char* USAGE = "usage: glimra probe|tap|swipe|text|key|axtree ...\n";
constexpr const char* FIRST = "5A1E0C3B-0000-4000-8000-0000000000A1";
constexpr const char* LATER = "5A1E0C3B-0000-4000-8000-0000000000B2";
constexpr const char* OFF = "5A1E0C3B-0000-4000-8000-0000000000C3";

// A device whose frontmost application is labelled with its udid, so that
// the document tells which device answered.
std::string device(const std::string& udid, const std::string& state) {
  return R"({"udid": ")" + udid + R"(", "state": ")" + state +
         R"(", "accessibility": {"frontmost": {"accessibilityRole": "AXApplication", "accessibilityLabel": ")" + udid +
         R"(", "accessibilityFrame": [0, 0, 390, 844]}}})";
}

std::string document(const std::string& udid) {
  return R"({"screen":[390,844],"root":{"role":"AXApplication","label":")" + udid +
         R"(","value":"","identifier":"","frame":[0,0,390,844],"enabled":true,"actions":[],"children":[]}})"
         "\n";
}

std::string set(const std::vector<std::string>& devices) {
  std::string list;
  for (const auto& d : devices) list += (list.empty() ? "" : ", ") + d;
  return R"({"devices": [)" + list + "]}";
}

// Shut down, two booted UUIDs, and a booted device whose udid is no UUID
// (it has no UDID, so it can't be chosen).
const std::vector<std::string> UDIDS = {OFF, FIRST, LATER, "D1"};
const std::string MIXED = set({device(OFF, "Shutdown"), device(FIRST, "Booted"), device(LATER, "Booted"), device("D1", "Booted")});
const std::string NONE_BOOTED = set({device(OFF, "Shutdown"), device(FIRST, "Shutdown")});

TEST(DeviceChoice, WhichDeviceEachValueReaches) {
  struct Case {
    std::string name;
    std::string devices;
    std::optional<std::string> value;  // GLIMRA_DEVICE; nothing: unset
    std::string chosen;                // the udid of the device acted on, or ""
    std::string err;                   // otherwise, the line of every call
  };
  const std::string lowerLater = "5a1e0c3b-0000-4000-8000-0000000000b2";
  const std::vector<Case> cases = {
      {"unset: the first booted device", MIXED, std::nullopt, FIRST, ""},
      {"empty: as unset", MIXED, "", FIRST, ""},
      {"the first booted device", MIXED, FIRST, FIRST, ""},
      {"a later booted device", MIXED, LATER, LATER, ""},
      {"lower case", MIXED, lowerLater, LATER, ""},
      {"mixed case", MIXED, "5a1E0C3b-0000-4000-8000-0000000000b2", LATER, ""},
      {"a leading space is not trimmed", MIXED, std::string(" ") + LATER, "", "glimra: no-such-device\n"},
      {"a trailing space is not trimmed", MIXED, std::string(LATER) + " ", "", "glimra: no-such-device\n"},
      {"a trailing line feed is not trimmed", MIXED, std::string(LATER) + "\n", "", "glimra: no-such-device\n"},
      {"a shutdown device", MIXED, OFF, "", "glimra: device-not-booted\n"},
      {"an unknown UDID", MIXED, "5A1E0C3B-0000-4000-8000-0000000000FF", "", "glimra: no-such-device\n"},
      {"a udid that is no UUID has no UDID", MIXED, "D1", "", "glimra: no-such-device\n"},
      {"nothing booted, a shutdown device named", NONE_BOOTED, FIRST, "", "glimra: device-not-booted\n"},
      {"nothing booted, an unknown UDID", NONE_BOOTED, LATER, "", "glimra: no-such-device\n"},
      {"nothing booted, unset", NONE_BOOTED, std::nullopt, "", "glimra: no-booted-device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(c.devices);
    Environment env = dir.env();
    env["GLIMRA_DEVICE"] = c.value;

    Result tap = runGlimra({"tap", "10", "20", "100", "200"}, env);
    Result tree = runGlimra({"axtree"}, env);
    // Discovery comes before the arguments: a bare call and a bad key line
    // end with the same reason.
    Result bare = runGlimra({}, env);
    Result badKey = runGlimra({"key", "nosuchkey"}, env);
    if (!c.chosen.empty()) {
      EXPECT_EQ(tap.status, 0);
      EXPECT_EQ(tap.err, "");
      EXPECT_EQ(tree.status, 0);
      EXPECT_EQ(tree.out, document(c.chosen));
      EXPECT_EQ(bare.status, 2);
      EXPECT_EQ(bare.err, USAGE);
      EXPECT_EQ(badKey.status, 2);
    } else {
      for (const Result* r : {&tap, &tree, &bare, &badKey}) {
        EXPECT_EQ(r->status, 3);
        EXPECT_EQ(r->out, "");
        EXPECT_EQ(r->err, c.err);
      }
    }
    for (const std::string& udid : UDIDS) {
      SCOPED_TRACE(udid);
      bool chosen = udid == c.chosen;
      EXPECT_EQ(messages(dir, udid).size(), chosen ? 2u : 0u);
      EXPECT_EQ(dir.deviceFile(udid, "ax.log").empty(), !chosen);
    }
  }
}

// Two shards of a test run, each with its own device, calling at the same
// time: every message lands on the shard's own device, in its own order.
TEST(DeviceChoice, TwoShardsInParallelEachReachTheirOwnDevice) {
  DeveloperDir dir(set({device(FIRST, "Booted"), device(LATER, "Booted")}));
  struct Shard {
    std::string udid, x, letter;
    std::uint32_t usage;
    std::vector<Result> results;
  };
  std::vector<Shard> shards = {{FIRST, "10", "a", 0x04, {}}, {LATER, "30", "b", 0x05, {}}};
  constexpr int ROUNDS = 4;
  std::vector<std::thread> threads;
  for (Shard& s : shards) {
    threads.emplace_back([&dir, &s] {
      Environment env = dir.env();
      env["GLIMRA_DEVICE"] = s.udid;
      for (int i = 0; i < ROUNDS; ++i) {
        s.results.push_back(runGlimra({"tap", s.x, "20", "100", "200"}, env));
        s.results.push_back(runGlimra({"text", s.letter}, env));
      }
    });
  }
  for (std::thread& t : threads) t.join();

  for (const Shard& s : shards) {
    SCOPED_TRACE(s.udid);
    for (const Result& r : s.results) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    }
    std::vector<Message> logged = messages(dir, s.udid);
    ASSERT_EQ(logged.size(), 4u * ROUNDS);
    for (std::size_t i = 0; i < logged.size(); i += 4) {
      for (std::size_t touch = i; touch < i + 2; ++touch) {
        ASSERT_TRUE(logged[touch].isTouch()) << touch;
        EXPECT_EQ(logged[touch].x(), std::stod(s.x) / 100) << touch;
        EXPECT_EQ(logged[touch].y(), 0.1) << touch;
      }
      ASSERT_TRUE(logged[i + 2].isKey() && logged[i + 3].isKey()) << i;
      EXPECT_EQ(logged[i + 2].key(), std::make_pair(s.usage, 1u)) << i;
      EXPECT_EQ(logged[i + 3].key(), std::make_pair(s.usage, 2u)) << i;
    }
  }
}

}  // namespace
}  // namespace glimra::e2e
