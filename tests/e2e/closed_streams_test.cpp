// Started with standard input, output or error closed: the next descriptor
// the tool opens would become that stream. A pipe for xcode-select on 1
// loses its answer, a log file of the device on 1 gets the tool's output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/hid_log.h"

namespace glimra::e2e {
namespace {

// Runs glimra through a shell that closes these descriptors before exec.
Result runClosed(const std::string& closed, const std::vector<std::string>& args, const Environment& env) {
  std::string script = "exec \"$0\" \"$@\"";
  for (char fd : closed) script += std::string(" ") + fd + (fd == '0' ? "<&-" : ">&-");
  std::vector<std::string> shellArgs = {"-c", script, GLIMRA_BINARY};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return runProgram("/bin/sh", shellArgs, env);
}

TEST(ClosedStreams, XcodeSelectIsStillReadAndInputStillLands) {
  for (std::string closed : {"0", "1", "2", "01", "02", "12", "012"}) {
    SCOPED_TRACE("closed: " + closed);
    bool outOpen = closed.find('1') == std::string::npos;
    bool errOpen = closed.find('2') == std::string::npos;
    DeveloperDir dir(bootedDevices());
    // No developer directory setting: xcode-select is asked, through a pipe.
    Environment env = {{"GLIMRA_DEVELOPER_DIR", std::nullopt}, {"GLIMRA_VIRTUAL_XCODE_SELECT", "print:" + dir.path()}};

    Result probe = runClosed(closed, {"probe"}, env);
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.out, outOpen ? "ok\n" : "");
    if (errOpen) EXPECT_EQ(probe.err, "");

    Result tap = runClosed(closed, {"tap", "10", "20", "100", "200"}, env);
    EXPECT_EQ(tap.status, 0);
    if (errOpen) EXPECT_EQ(tap.err, "");
    std::vector<Message> sent = messages(dir);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].direction(), 1u);
    EXPECT_EQ(sent[1].direction(), 2u);
  }
}

TEST(ClosedStreams, TheDocumentNeverGoesIntoTheDevicesLog) {
  DeveloperDir dir(bootedDevices("D1", R"("accessibility": {"frontmost": {"accessibilityLabel": "app"}})"));
  Result r = runClosed("1", {"axtree"}, dir.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> log = lines(dir.deviceFile("D1", "ax.log"));
  ASSERT_FALSE(log.empty());
  for (const std::string& line : log) EXPECT_NE(line.rfind('{', 0), 0u) << line;
}

}  // namespace
}  // namespace glimra::e2e
