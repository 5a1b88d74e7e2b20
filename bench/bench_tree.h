#pragma once
// The benchmarks' big tree: a virtual device whose frontmost app has 10,001
// elements (an application, 100 groups of 99 leaves), in a temporary
// developer directory.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace glimra::bench {
namespace fs = std::filesystem;

inline constexpr int TOP_LEVEL = 100,
                     PER_GROUP = 99;  // 1 + 100 + 100 * 99 elements

// One element: mostly integral or half coordinates, now and then a third.
inline std::string element(int i, int depth, const std::string& children) {
  static const char* roles[] = {"AXButton", "AXStaticText", "AXCell", "AXImage", "AXTextField", "AXLink"};
  static const char* labels[] = {"Settings", "Résumé",    "2026-12-18 09:41", "Über uns",
                                 "設定",     "Inbox (3)", "Forward/Back",     "\\\"Quoted\\\""};
  std::ostringstream o;
  double x = (i % 7) * 8 + (i % 5 == 0 ? 0.5 : 0), y = (i % 40) * 44 + (i % 11 == 0 ? 1.0 / 3 : 0);
  o << R"({"accessibilityRole":")" << roles[i % 6] << R"(","accessibilityLabel":")" << labels[i % 8] << ' ' << i
    << R"(","accessibilityIdentifier":"item.)" << depth << '.' << i << R"(","accessibilityFrame":[)" << x << ',' << y
    << ",390," << (i % 3 == 0 ? 44.5 : 44) << ']';
  if (i % 4 == 0) o << R"(,"accessibilityValue":")" << i * 3 << '"';
  if (i % 2 == 0) o << R"(,"isAccessibilityEnabled":)" << (i % 10 == 0 ? "false" : "true");
  if (i % 3 == 0) o << R"(,"accessibilityActionNames":["AXPress","AXShowMenu"])";
  // Platform elements answer their children, with none at a leaf.
  o << R"(,"accessibilityChildren":[)" << children << ']';
  return o.str() + "}";
}

inline std::string bigTree() {
  int n = 0;
  std::string groups;
  for (int g = 0; g < TOP_LEVEL; ++g) {
    std::string leaves;
    for (int l = 0; l < PER_GROUP; ++l) leaves += (l ? "," : "") + element(++n, 2, "");
    groups += (g ? "," : "") + element(++n, 1, leaves);
  }
  return element(0, 0, groups);
}

inline std::string devicesJson(const std::string& accessibility) {
  return R"({"devices":[{"udid":"B1","name":"Virtual iPhone","state":"Booted","accessibility":{)" + accessibility +
         "}}]}";
}

// A temporary developer directory with this device set; with a kit
// folder, that developer directory's SimulatorKit too (Xcode 26 layout).
struct Developer {
  explicit Developer(const std::string& json, const std::string& kitFrom = "") {
    std::string tmpl = (fs::temp_directory_path() / "glimra-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
    fs::create_directories(path + "/VirtualSimulator");
    std::ofstream(path + "/VirtualSimulator/devices.json") << json;
    if (!kitFrom.empty()) {
      const std::string kit = "/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit";
      fs::create_directories(fs::path(path + kit).parent_path());
      fs::create_symlink(kitFrom + kit, path + kit);
    }
  }
  ~Developer() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::size_t logLines() const {
    std::fflush(nullptr);  // the device's log is buffered in this process
    std::ifstream in(path + "/VirtualSimulator/B1/ax.log");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  std::string path;
};

}  // namespace glimra::bench
