// glimra batch end to end: the built binary fed on standard input, its
// answers, its diagnostics, and what the virtual device received over
// either transport, set against what single calls send.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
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

std::string devicesFor(const Transport& transport, const std::string& more = "") {
  std::string extra = transport.device;
  if (!more.empty()) extra += (extra.empty() ? "" : ", ") + more;
  return bootedDevices("D1", extra);
}

std::vector<virtualsim::DtuhidEntry> dtuhidEntries(const DeveloperDir& dir) {
  return virtualsim::parseDtuhidLog(dir.deviceFile("D1", "dtuhid.log"));
}

// dtuhid.log's messages, outcome and message, without the probes.
Log coreDeviceLog(const DeveloperDir& dir) {
  Log out;
  for (const auto& e : dtuhidEntries(dir)) {
    if (e.outcome != "probe") out.push_back(e.outcome + " " + e.json);
  }
  return out;
}

Log deviceLog(const DeveloperDir& dir, const Transport& transport) {
  return transport.hid == LEGACY.hid ? legacyLog(dir) : coreDeviceLog(dir);
}

// dtuhid.log's lines as "<outcome> <connection>", in the order of their
// send calls (a line is written once its outcome is known), the connections
// numbered in order of appearance from 1.
Log outcomesByConnection(const DeveloperDir& dir) {
  Log out;
  std::vector<std::string> peers;
  std::vector<virtualsim::DtuhidEntry> entries = dtuhidEntries(dir);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.nanoseconds < b.nanoseconds; });
  for (const auto& e : entries) {
    auto known = std::find(peers.begin(), peers.end(), e.peer);
    if (known == peers.end()) known = peers.insert(peers.end(), e.peer);
    out.push_back(e.outcome + " " + std::to_string(known - peers.begin() + 1));
  }
  return out;
}

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A command's words as a batch line: each in single quotes.
std::string asLine(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "'" : " '") + w + "'";
  return line + "\n";
}

// Every command of a batch sends exactly what its single call sends, and
// answers what the single call prints, or "ok".
TEST(Batch, EachCommandSendsWhatItsSingleCallSends) {
  const std::vector<std::vector<std::string>> commands = {
      {"tap", "10", "20", "100", "200"},
      {"tap", "0x10", "px", "20", "100", "200", "3"},
      {"swipe", "0", "0", "100", "100", "390", "844", "100"},
      {"swipe", "1", "2", "3", "4", "0", "0"},
      {"text", "Hi, there!", "ignored"},
      {"text", ""},
      {"key", "cmd", "shift", "z"},
      {"key", "Return"},
      {"probe", "extra"},
      {"axtree"},
  };
  for (const Transport& transport : BOTH) {
    std::string everything;
    Log allSingles;
    for (const auto& words : commands) {
      SCOPED_TRACE(std::string(transport.name) + ": " + asLine(words));
      DeveloperDir single(devicesFor(transport));
      Result one = runGlimra(words, envFor(single, transport));
      ASSERT_EQ(one.status, 0) << one.err;
      DeveloperDir batch(devicesFor(transport));
      Result many = runBatch(asLine(words), envFor(batch, transport));
      EXPECT_EQ(many.status, 0);
      EXPECT_EQ(many.err, "");
      EXPECT_EQ(many.out, one.out.empty() ? "ok\n" : one.out);
      EXPECT_EQ(deviceLog(batch, transport), deviceLog(single, transport));
      Log sent = deviceLog(single, transport);
      allSingles.insert(allSingles.end(), sent.begin(), sent.end());
      everything += asLine(words);
    }
    SCOPED_TRACE(std::string(transport.name) + ": all in one batch");
    DeveloperDir batch(devicesFor(transport));
    Result many = runBatch(everything, envFor(batch, transport));
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(many.err, "");
    EXPECT_EQ(lines(many.out).size(), commands.size());
    EXPECT_EQ(deviceLog(batch, transport), allSingles);
    if (transport.hid == COREDEVICE.hid) {
      // One session for the whole batch: its probe, then nothing but handled events.
      Log outcomes = outcomesByConnection(batch);
      ASSERT_FALSE(outcomes.empty());
      EXPECT_EQ(outcomes[0], "probe 1");
      EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "probe 1"), 2) << "the probe line checks again";
      for (std::size_t i = 1; i < outcomes.size(); ++i) {
        EXPECT_TRUE(outcomes[i] == "handled 1" || outcomes[i] == "probe 1") << i << ": " << outcomes[i];
      }
    }
  }
}

// A caller that writes one line and reads one answer knows the line's work
// is done: its messages were all confirmed before the answer came.
TEST(Batch, AnswersEachLineAsItsWorkIsDone) {
  for (const Transport& transport : BOTH) {
    SCOPED_TRACE(transport.name);
    DeveloperDir dir(devicesFor(transport));
    Background run(GLIMRA_BINARY, {"batch"}, envFor(dir, transport), Background::PipedInput{});
    const std::vector<std::pair<std::string, std::size_t>> steps = {
        {"tap 10 20 100 200\n", 2}, {"# nothing\n", 0}, {"text ab\n", 4}, {"probe\n", 0}, {"key cmd a\n", 4}};
    std::size_t sent = 0;
    for (const auto& [line, messagesOfLine] : steps) {
      SCOPED_TRACE(line);
      ASSERT_TRUE(run.input(line));
      sent += messagesOfLine;
      if (line[0] == '#') continue;
      auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(run.nextLine(), "ok");
      if (transport.hid == LEGACY.hid) {
        // Logged as each send was called; the answer waited for every completion.
        EXPECT_EQ(messages(dir).size(), sent);
      } else {
        // The daemon logs an event once handled; the answer waited for every barrier.
        EXPECT_TRUE(waitForLines(dir.deviceDir("D1") + "/dtuhid.log", sent + 1 + (line == "probe\n")));
      }
      if (line == "tap 10 20 100 200\n" && transport.hid == LEGACY.hid) {
        EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms) << "the tap's hold came before the answer";
      }
    }
    // Nothing more is answered until a line comes.
    EXPECT_EQ(run.nextLine(0.3), std::nullopt);
    run.endInput();
    Result r = run.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, repeat("ok\n", 4));
  }
}

TEST(Batch, TheFirstFailingLineEndsTheBatchWithItsNumber) {
  struct Case {
    std::string name;
    std::string input;
    std::string err;
    int status;
    std::size_t answers;  // "ok" lines before the failure
    std::size_t sent;     // messages the device logged
    std::string device = "";
  };
  const std::string TAP = "tap 10 20 100 200\n";
  const std::vector<Case> cases = {
      {"an unknown command word", TAP + "bogus 1\n" + TAP, "glimra: line 2: unknown-command bogus\n", 2, 1, 2},
      {"the word after quote removal", "'bo'\"gus\" 1\n", "glimra: line 1: unknown-command bogus\n", 2, 0, 0},
      {"--help is a word like any other", "--help\n", "glimra: line 1: unknown-command --help\n", 2, 0, 0},
      {"an empty first word", "'' tap\n", "glimra: line 1: unknown-command \n", 2, 0, 0},
      {"command words are case-sensitive", "Tap 1 2 3 4\n", "glimra: line 1: unknown-command Tap\n", 2, 0, 0},
      {"batch inside a batch", "batch\n" + TAP, "glimra: line 1: unknown-command batch\n", 2, 0, 0},
      {"skipped lines are counted", "# one\n\n \t\n" + TAP + "nothing\n", "glimra: line 5: unknown-command nothing\n", 2, 1, 2},
      {"too few numbers for tap", "tap 1 2 3 x\n", "glimra: line 1: usage\n", 2, 0, 0},
      {"too few numbers for swipe", TAP + "swipe 1 2 3 4 5\n", "glimra: line 2: usage\n", 2, 1, 2},
      {"text without its argument", "text\n", "glimra: line 1: usage\n", 2, 0, 0},
      {"an empty quoted word is an argument", "text ''\ntext\n", "glimra: line 2: usage\n", 2, 1, 0},
      {"a count that can't be counted", TAP + "tap 1 2 3 4 nan\n", "glimra: line 2: invalid-count\n", 2, 1, 2},
      {"a duration without steps", "swipe 0 0 1 1 1 1 inf\n", "glimra: line 1: invalid-duration\n", 2, 0, 0},
      {"a key that doesn't resolve", TAP + "key cmd nosuchkey\n", "glimra: line 2: unknown-key cmd nosuchkey\n", 2, 1, 2},
      {"key without a key", "key\n", "glimra: line 1: unknown-key \n", 2, 0, 0},
      {"an unterminated single quote", "text 'ab\n", "glimra: line 1: unterminated-quote\n", 2, 0, 0},
      {"an unterminated double quote", TAP + "text \"ab\\\"\n", "glimra: line 2: unterminated-quote\n", 2, 1, 2},
      {"a backslash at the end", "text ab\\\n", "glimra: line 1: trailing-backslash\n", 2, 0, 0},
      {"a backslash before CR LF", "text ab\\\r\n", "glimra: line 1: trailing-backslash\n", 2, 0, 0},
      {"a NUL byte", TAP + std::string("text a\0b\n", 9), "glimra: line 2: nul-in-line\n", 2, 1, 2},
      {"a NUL before an open quote", std::string("text 'a\0\n", 9), "glimra: line 1: nul-in-line\n", 2, 0, 0},
      {"a NUL in a comment", std::string("# a\0\n", 5), "glimra: line 1: nul-in-line\n", 2, 0, 0},
      {"a line of 1 MiB and a byte", TAP + "#" + std::string(1 << 20, 'x') + "\n", "glimra: line 2: line-too-long\n", 2, 1, 2},
      {"too long before its quote ends", "text '" + std::string(1 << 20, 'x') + "\n", "glimra: line 1: line-too-long\n", 2, 0, 0},
      {"1 MiB with its CR and a byte", "#" + std::string((1 << 20) - 1, 'x') + "\r\n", "glimra: line 1: line-too-long\n", 2, 0, 0},
      {"sleep without a number", "sleep\n", "glimra: line 1: usage\n", 2, 0, 0},
      {"a negative sleep", "sleep -1\n", "glimra: line 1: usage\n", 2, 0, 0},
      {"an infinite sleep", "sleep inf\n", "glimra: line 1: usage\n", 2, 0, 0},
      {"a NaN sleep", "sleep nan\n", "glimra: line 1: usage\n", 2, 0, 0},
      {"a send that fails", TAP + TAP + TAP, "glimra: line 2: hid-send-error: lost\n", 3, 1, 3,
       R"("hid": {"completionError": "lost", "failFrom": 3})"},
      {"a send never confirmed", "probe\n" + TAP, "glimra: line 2: hid-send-timeout\n", 3, 1, 1,
       R"("hid": {"neverComplete": true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(bootedDevices("D1", c.device));
    Result r = runBatch(c.input, envFor(dir, LEGACY));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, repeat("ok\n", c.answers)) << r.out.substr(0, 200);
    // Nothing sent after the failing line.
    EXPECT_EQ(messages(dir).size(), c.sent);
  }
}

// A single call says nothing where a batch names what is wrong.
TEST(Batch, ASingleCallStaysSilentWhereABatchNamesTheFault) {
  DeveloperDir dir(bootedDevices());
  const std::vector<std::vector<std::string>> calls = {
      {"bogus", "1"}, {"--help"}, {"Tap", "1", "2", "3", "4"}, {"sleep", "10"}, {"tap", "1", "2", "3", "x"}, {""},
  };
  for (const auto& words : calls) {
    SCOPED_TRACE(words[0]);
    Result r = runGlimra(words, dir.env());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(messages(dir).empty());
}

TEST(Batch, FailuresOfTheChannelAndOfTheStreams) {
  {
    SCOPED_TRACE("the forced CoreDevice transport on a device without it, at the first input line");
    DeveloperDir dir(bootedDevices());
    Result r = runBatch("axtree\nsleep 1\ntap 1 2 3 4\n", envFor(dir, COREDEVICE));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "glimra: line 3: no-hid-service\n");
    EXPECT_EQ(lines(r.out).size(), 2u);
  }
  {
    SCOPED_TRACE("a transport GLIMRA_HID doesn't name, before any line is read");
    DeveloperDir dir(bootedDevices());
    Environment env = dir.env();
    env["GLIMRA_HID"] = "AUTO";
    Result r = runBatch("bogus\n", env);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "glimra: unknown-hid-transport\n");
  }
  {
    SCOPED_TRACE("discovery, once before the first line");
    DeveloperDir dir(R"({"devices": []})");
    Result r = runBatch("", dir.env());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "glimra: no-booted-device\n");
  }
  {
    SCOPED_TRACE("an answer that can't be written");
    DeveloperDir dir(bootedDevices());
    Result r = runProgram("/bin/sh", {"-c", "printf 'tap 1 2 3 4\\ntap 1 2 3 4\\n' | exec \"$0\" batch >/dev/full", GLIMRA_BINARY},
                          dir.env());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "glimra: line 1: output-closed\n");
    EXPECT_EQ(messages(dir).size(), 2u) << "the line's work was done, and nothing more";
  }
  {
    SCOPED_TRACE("a reader that went away");
    DeveloperDir dir(bootedDevices());
    std::string status = dir.path() + "/status";
    Result r = runProgram(
        "/bin/sh",
        {"-c", "{ printf 'sleep 300\\nprobe\\n' | \"$0\" batch; echo $? >\"$1\"; } | true", GLIMRA_BINARY, status},
        dir.env());
    EXPECT_EQ(r.err, "glimra: line 1: output-closed\n");
    EXPECT_EQ(readFile(status), "3\n");
  }
  {
    SCOPED_TRACE("input that can't be read");
    DeveloperDir dir(bootedDevices());
    Result r = runProgram("/bin/sh", {"-c", "exec \"$0\" batch </", GLIMRA_BINARY}, dir.env());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "glimra: line 1: input-read-error\n");
  }
}

// The words of a line as a single call would get them: each row's line
// sends what the single call with these arguments sends.
TEST(Batch, LinesAreSplitIntoTheWordsOfACall) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"text 'a b'\n", {"text", "a b"}},
      {"text a\\ b\n", {"text", "a b"}},
      {"text \"say \\\"hi\\\" \\\\o/\"\n", {"text", "say \"hi\" \\o/"}},
      {"text \"\\a\\$\"\n", {"text", "\\a\\$"}},
      {"text 'it'\\''s'\n", {"text", "it's"}},
      {"text 'a'\"b\"c\n", {"text", "abc"}},
      {"text '$HOME' `x` *\n", {"text", "$HOME"}},
      {"  \ttext\t \tword  \n", {"text", "word"}},
      {"text #1\n", {"text", "#1"}},
      {"text '' ignored\n", {"text", ""}},
      {"text ab\r\n", {"text", "ab"}},
      {"text 'a\rb'\r\n", {"text", "a\rb"}},
      {"text ab", {"text", "ab"}},
      {"tap 10 20 100 200 '2'\n", {"tap", "10", "20", "100", "200", "2"}},
      {"tap '10 ' 10 20 100 200\n", {"tap", "10 ", "10", "20", "100", "200"}},
      {"key cmd \"\" a\n", {"key", "cmd", "", "a"}},
      {"text '\xff'\n", {"text", "\xff"}},
      {"key '\xff'\n", {"key", "\xff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    DeveloperDir single(bootedDevices());
    Result one = runGlimra(c.args, single.env());
    DeveloperDir batch(bootedDevices());
    Result many = runBatch(c.line, batch.env());
    if (one.status == 0) {
      EXPECT_EQ(many.status, 0);
      EXPECT_EQ(many.err, "");
      EXPECT_EQ(many.out, "ok\n");
    } else {
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many.err, "glimra: line 1: " + one.err.substr(std::string("glimra: ").size()));
    }
    EXPECT_EQ(legacyLog(batch), legacyLog(single));
  }
  {
    SCOPED_TRACE("a comment of 1 MiB, and one of 1 MiB with its CR");
    DeveloperDir dir(bootedDevices());
    Result r = runBatch("#" + std::string((1 << 20) - 1, 'x') + "\n#" + std::string((1 << 20) - 2, 'x') + "\r\nprobe",
                        dir.env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "ok\n");
  }
}

TEST(Batch, SleepPausesForItsMilliseconds) {
  DeveloperDir dir(bootedDevices());
  Result r = runBatch("tap 1 2 3 4\nsleep 300 ms\nsleep 0\nsleep -0\nsleep 1e-9\nsleep x 0x10\ntap 1 2 3 4\n", dir.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, repeat("ok\n", 7));
  auto m = messages(dir);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_GE(msBetween(m[1], m[2]), 316.0);
  // Outside a batch sleep is an unknown command word.
  Result single = runGlimra({"sleep", "10"}, dir.env());
  EXPECT_EQ(single.status, 2);
  EXPECT_EQ(single.err, "");
  EXPECT_EQ(single.out, "");
}

// Arguments after batch are ignored; an empty input ends at once, with
// nothing opened.
TEST(Batch, EmptyInputOpensNothing) {
  DeveloperDir dir(devicesFor(COREDEVICE));
  Result r = runBatch("", envFor(dir, COREDEVICE), {"batch", "tap", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = runBatch("axtree\n# tap 1 2 3 4\n", envFor(dir, COREDEVICE));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.deviceDir("D1") + "/dtuhid.started")) << "axtree opens no session";
  EXPECT_TRUE(dtuhidEntries(dir).empty());
}

// The end of input with a session open: nothing is released (nothing is
// down), what was sent is handled (the drain), and the status is 0.
TEST(Batch, TheEndOfInputClosesTheSession) {
  for (const Transport& transport : BOTH) {
    SCOPED_TRACE(transport.name);
    // Events handled slowly, so that a close without the drain would drop
    // the last of them.
    DeveloperDir dir(transport.hid == COREDEVICE.hid ? bootedDevices("D1", R"("dtuhid": {"handleMs": 20})")
                                                     : devicesFor(transport));
    Result r = runBatch("key a", envFor(dir, transport));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "ok\n");
    if (transport.hid == LEGACY.hid) {
      auto m = messages(dir);
      ASSERT_EQ(m.size(), 2u);
      EXPECT_EQ(m[1].key(), (std::pair<std::uint32_t, std::uint32_t>{0x04, 2}));
    } else {
      EXPECT_EQ(outcomesByConnection(dir), (Log{"probe 1", "handled 1", "handled 1"}));
    }
  }
}

// Key messages as "E1 down", touches as "touch down" / "touch up".
Log described(const std::vector<Message>& logged) {
  Log out;
  for (const auto& m : logged) {
    char text[32];
    if (m.isKey()) {
      auto [usage, direction] = m.key();
      std::snprintf(text, sizeof text, "%02X %s", usage, direction == 1 ? "down" : "up");
    } else {
      std::snprintf(text, sizeof text, "touch %s", m.direction() == 1 ? "down" : "up");
    }
    out.push_back(text);
  }
  return out;
}

std::string hidLog(const DeveloperDir& dir) { return dir.deviceDir("D1") + "/hid.log"; }

TEST(Batch, AStopSignalWhileALineRunsReleasesWhatIsHeld) {
  // Each message takes this long to complete: the window the signal lands in.
  DeveloperDir dir(bootedDevices("D1", R"("hid": {"completionMs": 1000})"));
  Background run(GLIMRA_BINARY, {"batch"}, dir.env(), Background::PipedInput{});
  ASSERT_TRUE(run.input("tap 10 20 100 200\nkey cmd shift z\ntap 1 2 3 4\n"));
  ASSERT_TRUE(waitForLines(hidLog(dir), 5));
  run.signal(SIGTERM);
  Result r = run.wait();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "glimra: line 2: input-interrupted\n");
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(described(messages(dir)), (Log{"touch down", "touch up", "E3 down", "E1 down", "1D down", "1D up",
                                           "E1 up", "E3 up"}));
}

TEST(Batch, AStopSignalEndsAPauseAndTheWaitForInput) {
  for (const Transport& transport : BOTH) {
    {
      SCOPED_TRACE(std::string(transport.name) + ": waiting for input, with the session open");
      DeveloperDir dir(devicesFor(transport));
      Background run(GLIMRA_BINARY, {"batch"}, envFor(dir, transport), Background::PipedInput{});
      ASSERT_TRUE(run.input("tap 10 20 100 200\n"));
      ASSERT_EQ(run.nextLine(), "ok");
      std::this_thread::sleep_for(100ms);
      run.signal(SIGHUP);
      Result r = run.wait();
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "glimra: input-interrupted\n");
      EXPECT_EQ(r.out, "ok\n");
      EXPECT_EQ(deviceLog(dir, transport).size(), 2u) << "nothing released, nothing dropped";
    }
    {
      SCOPED_TRACE(std::string(transport.name) + ": in a long sleep");
      DeveloperDir dir(devicesFor(transport));
      Background run(GLIMRA_BINARY, {"batch"}, envFor(dir, transport), Background::PipedInput{});
      ASSERT_TRUE(run.input("probe\nsleep 60000\ntap 1 2 3 4\n"));
      ASSERT_EQ(run.nextLine(), "ok");
      std::this_thread::sleep_for(100ms);
      auto signalled = std::chrono::steady_clock::now();
      run.signal(SIGINT);
      Result r = run.wait();
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "glimra: line 2: input-interrupted\n");
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, 30s) << "the pause ended at the signal";
      EXPECT_TRUE(deviceLog(dir, transport).empty());
    }
  }
  {
    SCOPED_TRACE("a second signal takes the default action");
    DeveloperDir dir(bootedDevices("D1", R"("hid": {"completionMs": 3000})"));
    Background run(GLIMRA_BINARY, {"batch"}, dir.env(), Background::PipedInput{});
    ASSERT_TRUE(run.input("key cmd a\n"));
    ASSERT_TRUE(waitForLines(hidLog(dir), 1));
    run.signal(SIGTERM);
    std::this_thread::sleep_for(100ms);
    run.signal(SIGTERM);
    Result r = run.wait();
    EXPECT_EQ(r.signal, SIGTERM);
  }
}

// A connection the daemon interrupted between two lines is replaced at the
// next line that sends input: a new connection and its own probe.
TEST(Batch, AnInterruptedConnectionIsReopenedAtTheNextInputLine) {
  // Each connection is interrupted once it handled four events: the first
  // after the second tap, the second never. Each event is handled 200 ms
  // after the one before, so the interruption comes long after the second
  // tap's barriers were confirmed (a loaded machine can't make it land on
  // the tap itself) and long before the text; the last sleep lets the new
  // connection handle the text before the end.
  DeveloperDir dir(bootedDevices("D1", R"("dtuhid": {"interruptAfter": 4, "handleMs": 200})"));
  Result r = runBatch("tap 1 2 3 4\ntap 1 2 3 4\nsleep 1500\naxtree\ntext a\nsleep 600\n", envFor(dir, COREDEVICE));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out).size(), 6u);
  EXPECT_EQ(outcomesByConnection(dir), (Log{"probe 1", "handled 1", "handled 1", "handled 1", "handled 1", "probe 2",
                                            "handled 2", "handled 2"}));
}

// Before a line that came after more than a second without input, the open
// session is asked again whether the daemon answers; a probe line asks
// always; lines that follow at once do not.
TEST(Batch, AnIdleSessionIsProbedAgainBeforeItsNextInput) {
  DeveloperDir dir(devicesFor(COREDEVICE));
  Background run(GLIMRA_BINARY, {"batch"}, envFor(dir, COREDEVICE), Background::PipedInput{});
  ASSERT_TRUE(run.input("tap 1 2 3 4\ntap 1 2 3 4\n"));
  ASSERT_EQ(run.nextLine(), "ok");
  ASSERT_EQ(run.nextLine(), "ok");
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(run.input("key a\nprobe\n"));
  ASSERT_EQ(run.nextLine(), "ok");
  ASSERT_EQ(run.nextLine(), "ok");
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(run.input("sleep 1\naxtree\n"));
  run.endInput();
  Result r = run.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(outcomesByConnection(dir), (Log{"probe 1", "handled 1", "handled 1", "handled 1", "handled 1", "probe 1",
                                            "handled 1", "handled 1", "probe 1"}));
}

// Idle time runs from the end of the last line that used the session: a
// comment, a sleep or a tree in between is no activity on the connection.
TEST(Batch, IdleTimeRunsFromTheLastLineThatUsedTheSession) {
  DeveloperDir dir(devicesFor(COREDEVICE));
  Background run(GLIMRA_BINARY, {"batch"}, envFor(dir, COREDEVICE), Background::PipedInput{});
  const auto answers = [&run](const std::string& input, std::size_t count) {
    if (!run.input(input)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (run.nextLine() == std::nullopt) return false;
    }
    return true;
  };
  ASSERT_TRUE(answers("tap 1 2 3 4\n", 1));
  std::this_thread::sleep_for(1200ms);
  // The comment and the blank line come late; the tap right after them.
  ASSERT_TRUE(answers("# a note\n\ntap 1 2 3 4\n", 1));
  // A sleep is time without the session, not a wait for input.
  ASSERT_TRUE(answers("sleep 1100\ntap 1 2 3 4\n", 2));
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(answers("axtree\ntap 1 2 3 4\n", 2));
  // At once: no probe.
  ASSERT_TRUE(answers("tap 1 2 3 4\n", 1));
  run.endInput();
  Result r = run.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(outcomesByConnection(dir),
            (Log{"probe 1", "handled 1", "handled 1", "probe 1", "handled 1", "handled 1", "probe 1", "handled 1",
                 "handled 1", "probe 1", "handled 1", "handled 1", "handled 1", "handled 1"}));
}

// The daemon cuts a connection while the batch waits, after every event of
// the tap was handled: nothing sent is at risk, so the end of input is a
// clean end and a stop is a stop, also on a connection opened again.
TEST(Batch, AConnectionCutLongAfterItsLastEventClosesQuietly) {
  // Each connection is cut once it handled a tap's two events, each
  // handled 200 ms after the one before: well past the drain's 80 ms after
  // the tap's last barrier.
  const std::string cutAfterATap = R"("dtuhid": {"setupMs": 0, "interruptAfter": 2, "handleMs": 200})";
  struct Case {
    std::string name;
    int taps;  // each followed by a wait long enough for the cut
    bool stop;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {"the end of input", 1, false, "", 0},
      {"a stop while waiting", 1, true, "glimra: input-interrupted\n", 3},
      {"the end of input after a reopened connection", 2, false, "", 0},
      {"a stop after a reopened connection", 2, true, "glimra: input-interrupted\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(bootedDevices("D1", cutAfterATap));
    Background run(GLIMRA_BINARY, {"batch"}, envFor(dir, COREDEVICE), Background::PipedInput{});
    for (int i = 0; i < c.taps; ++i) {
      ASSERT_TRUE(run.input("tap 1 2 3 4\n"));
      ASSERT_EQ(run.nextLine(), "ok");
      // The cut lands while the batch waits.
      std::this_thread::sleep_for(800ms);
    }
    if (c.stop) {
      run.signal(SIGTERM);
    } else {
      run.endInput();
    }
    Result r = run.wait();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    Log expected;
    for (int i = 1; i <= c.taps; ++i) {
      for (const char* outcome : {"probe ", "handled ", "handled "}) expected.push_back(outcome + std::to_string(i));
    }
    EXPECT_EQ(outcomesByConnection(dir), expected);
  }
}

// A cut that may have cost events still fails the batch: here the daemon
// cuts the connection as it handles the tap's release, right after its
// barrier, and the input ends at once.
TEST(Batch, AConnectionCutSoonAfterItsLastEventStillFails) {
  DeveloperDir dir(bootedDevices("D1", R"("dtuhid": {"setupMs": 0, "interruptAfter": 2, "handleMs": 1})"));
  Result r = runBatch("tap 1 2 3 4\n", envFor(dir, COREDEVICE));
  EXPECT_EQ(r.status, 3);
  // The cut lands during the tap's last barrier or during the drain.
  EXPECT_TRUE(r.err == "glimra: hid-send-error: Connection interrupted\n" ||
              r.err == "glimra: line 1: hid-send-error: Connection interrupted\n")
      << r.err;
}

// A stop that came just before the end of input (a caller that signals and
// closes) ends the batch as a stop, never as a clean end.
TEST(Batch, AStopJustBeforeTheEndOfInputIsAStop) {
  for (const Transport& transport : BOTH) {
    SCOPED_TRACE(transport.name);
    for (int round = 0; round < 10; ++round) {
      DeveloperDir dir(devicesFor(transport));
      Background run(GLIMRA_BINARY, {"batch"}, envFor(dir, transport), Background::PipedInput{});
      ASSERT_TRUE(run.input("tap 1 2 3 4\n"));
      ASSERT_EQ(run.nextLine(), "ok");
      run.signal(SIGTERM);
      run.endInput();
      Result r = run.wait();
      ASSERT_EQ(r.status, 3) << "round " << round;
      ASSERT_EQ(r.err, "glimra: input-interrupted\n");
    }
  }
}

// A reader that reads nothing while answers pile up: a stop still ends the
// batch at once, with the line's own diagnostic; what was cut short has no
// line feed and is no answer.
TEST(Batch, AStopEndsAnAnswerThatTheReaderDoesNotTake) {
  // Ten groups of a hundred rows (an element keeps 200 children at most),
  // each row's label long: a document of over 200 KB.
  const std::string label(100, 'x');
  std::string children;
  for (int g = 0; g < 10; ++g) {
    std::string rows;
    for (int i = 0; i < 100; ++i) {
      rows += std::string(i ? "," : "") + R"({"accessibilityRole": "AXStaticText", "accessibilityLabel": ")" + label +
              R"(", "accessibilityFrame": [0, 0, 390, 20]})";
    }
    children += std::string(g ? "," : "") + R"({"accessibilityRole": "AXGroup", "accessibilityChildren": [)" + rows +
                "]}";
  }
  const std::string bigTree = R"("accessibility": {"frontmost": {"accessibilityRole": "AXApplication", )"
                              R"("accessibilityFrame": [0, 0, 390, 844], "accessibilityChildren": [)" +
                              children + "]}}";
  const auto lineDiagnostic = [](std::size_t line) {
    return "glimra: line " + std::to_string(line) + ": input-interrupted\n";
  };
  struct Case {
    std::string name;
    std::string devices;
    std::string input;
    std::string err;  // "" for the line after the last answer
  };
  const std::vector<Case> cases = {
      {"a large tree", bootedDevices("D1", bigTree), "axtree\n", "glimra: line 1: input-interrupted\n"},
      // Well over a pipe's 64 KiB of answers, and little enough input that
      // the batch has read most of it when its answers fill the pipe, so
      // that writing it never waits here.
      {"many unread answers", bootedDevices(), repeat("sleep 0\n", 30000), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeveloperDir dir(c.devices);
    Background run(GLIMRA_BINARY, {"batch"}, dir.env(), Background::PipedInput{});
    ASSERT_TRUE(run.input(c.input));
    // The pipe is full: the batch is stuck in an answer.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         run.unreadOutput() < 60000 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(run.unreadOutput(), 60000u);
    std::this_thread::sleep_for(200ms);
    run.signal(SIGTERM);
    // The batch must end without the reader: one that is deaf to the stop
    // would go on once wait() drains the pipe.
    std::this_thread::sleep_for(300ms);
    Result r = run.wait();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 3);
    // The line being answered is the one after the last whole answer.
    const std::string err = c.err.empty() ? lineDiagnostic(lines(r.out).size() + 1) : c.err;
    EXPECT_EQ(r.err, err);
    // A short answer is written whole or not at all.
    if (!c.err.empty()) EXPECT_NE(r.out.back(), '\n') << "the answer cut short ends without its line feed";
  }
}

}  // namespace
}  // namespace glimra::e2e
