// The leak check at the end of a normal path is on in sanitizer builds:
// one allocation that nothing refers to any more, made by a library the tool
// loads, fails a run that would otherwise end with status 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/harness.h"
#include <glimra/sanitizers.h>

namespace glimra::e2e {
namespace {

TEST(LeakCheck, ALeakFailsANormalEnd) {
  DeveloperDir dir(bootedDevices("D1", R"("accessibility": {"frontmost": {"accessibilityLabel": "x"}})"));
  std::string libraries = dir.path() + "/translation-under-test";
  std::filesystem::create_directories(libraries);
  std::filesystem::create_symlink(std::string(GLIMRA_FIXTURE_DIR) + "/leak_on_load.so",
                                  libraries + "/libglimra_translation_under_test.so");
  Environment env = dir.env();
  env["LD_LIBRARY_PATH"] = libraries;
  Result r = runProgram(GLIMRA_FIXTURE_ROOT_BINARY, {"axtree"}, env);
  // The library has no translator: the capture fails, and the tool returns
  // (the check then ends the process before its output is flushed).
  // LeakSanitizer comes with AddressSanitizer on Linux.
  if constexpr (sanitizers::address) {
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("LeakSanitizer: detected memory leaks"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("leakOnce"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.out, "{\"screen\":[0,0],\"error\":\"no-accessibility-framework\"}\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace glimra::e2e
