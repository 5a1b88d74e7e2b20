// A stop signal in the middle of a command, over the recording transport:
// before the next event, what is down is released (the touch at the last
// point sent, keys in reverse order of pressing), the transport finished,
// and the command ends with "input-interrupted". Between characters, between
// taps and after the last event, nothing is down.
#include <functional>

#include "input/held.h"
#include "input/input.h"
#include "unit/recording_transport.h"

namespace glimra::input {
namespace {

using Events = std::vector<std::string>;
using Command = std::function<hid::Reason(hid::Transport&)>;

const Command TAP = [](hid::Transport& t) { return tap(t, 100, 200, 400, 800); };
const Command TWO_TAPS = [](hid::Transport& t) { return tap(t, 100, 200, 400, 800, 2); };
const Command SWIPE = [](hid::Transport& t) { return swipe(t, 100, 200, 300, 600, 400, 800, 48); };
const Command TYPING = [](hid::Transport& t) { return typeText(t, "aB"); };
const Command CHORD = [](hid::Transport& t) { return keyChord(t, 0x1D, {0xE3, 0xE1}); };
const Command CHORD_TWICE = [](hid::Transport& t) { return keyChord(t, 0x04, {0xE1, 0xE1}); };

// The command with a stop at one point: what it sent from there on, and its
// reason. Before the stop it sends what it always does.
struct Stopped {
  Events after;
  std::string reason;
};

Stopped run(const Command& command, std::optional<std::size_t> inPause, std::optional<std::size_t> afterEvent) {
  RecordingTransport full;
  EXPECT_FALSE(command(full));
  RecordingTransport transport;
  transport.stopInPause = inPause;
  transport.stopAfterEvent = afterEvent;
  hid::Reason reason;
  {
    platform::interrupt::StopWindow window;
    reason = command(transport);
  }
  // What it sent up to the stop is the beginning of what it always sends.
  std::size_t same = 0;
  while (same < transport.log.size() && same < full.log.size() && transport.log[same] == full.log[same]) ++same;
  std::size_t stop = 0;
  for (std::size_t pauses = 0, events = 0; stop < full.log.size(); ++stop) {
    bool pause = full.log[stop].rfind("pause ", 0) == 0;
    if (pause ? inPause && ++pauses == *inPause : afterEvent && ++events == *afterEvent) break;
  }
  EXPECT_GE(same, stop + 1) << "the command changed before the stop";
  return {Events(transport.log.begin() + static_cast<std::ptrdiff_t>(stop + 1), transport.log.end()), reason.text()};
}

TEST(Stop, InEachPauseReleasesWhatIsDown) {
  const std::string interrupted = "input-interrupted";
  struct Case {
    std::string name;
    Command command;
    std::vector<Stopped> perPause;  // for a stop in the first pause, the second, ...
  };
  const std::vector<Case> cases = {
      {"tap: the touch at its point during the hold", TAP, {{{"touch up 0.25 0.25", "finish"}, interrupted}}},
      {"repeated tap: nothing down between the taps", TWO_TAPS,
       {{{"touch up 0.25 0.25", "finish"}, interrupted}, {{"finish"}, interrupted},
        {{"touch up 0.25 0.25", "finish"}, interrupted}}},
      {"swipe: the touch at the last move sent", SWIPE,
       {{{"touch up 0.41666666666666663 0.41666666666666663", "finish"}, interrupted},
        {{"touch up 0.58333333333333326 0.58333333333333326", "finish"}, interrupted},
        {{"touch up 0.75 0.75", "finish"}, interrupted}}},
      {"typing: the key, then Shift; in the last gap nothing is left to send", TYPING,
       {{{"key 0x04 up", "finish"}, interrupted},
        {{"finish"}, interrupted},
        {{"key 0x05 up", "key 0xE1 up", "finish"}, interrupted},
        {{"finish"}, ""}}},
      {"chord: the key, then the modifiers in reverse", CHORD,
       {{{"key 0x1D up", "key 0xE1 up", "key 0xE3 up", "finish"}, interrupted}}},
      {"chord with a modifier twice", CHORD_TWICE,
       {{{"key 0x04 up", "key 0xE1 up", "key 0xE1 up", "finish"}, interrupted}}},
  };
  for (const auto& c : cases) {
    for (std::size_t pause = 1; pause <= c.perPause.size(); ++pause) {
      SCOPED_TRACE(c.name + ", pause " + std::to_string(pause));
      Stopped stopped = run(c.command, pause, std::nullopt);
      EXPECT_EQ(stopped.after, c.perPause[pause - 1].after);
      EXPECT_EQ(stopped.reason, c.perPause[pause - 1].reason);
    }
  }
}

TEST(Stop, AfterAnEventBeforeTheNext) {
  struct Case {
    std::string name;
    Command command;
    std::size_t afterEvent;
    Stopped stopped;
  };
  const std::vector<Case> cases = {
      {"the first modifier down", CHORD, 1, {{"key 0xE3 up", "finish"}, "input-interrupted"}},
      {"Shift down, the key not yet", TYPING, 3, {{"key 0xE1 up", "finish"}, "input-interrupted"}},
      {"the swipe's press", SWIPE, 1, {{"touch up 0.25 0.25", "finish"}, "input-interrupted"}},
      {"the last event: nothing left to send", CHORD, 6, {{"finish"}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stopped stopped = run(c.command, std::nullopt, c.afterEvent);
    EXPECT_EQ(stopped.after, c.stopped.after);
    EXPECT_EQ(stopped.reason, c.stopped.reason);
  }
}

TEST(Stop, AFailingReleaseOrFinishGivesItsOwnReason) {
  {
    SCOPED_TRACE("the release fails: nothing after it, no finish");
    RecordingTransport transport;
    transport.stopAfterEvent = 2;  // the first move
    transport.failEvent = 3;
    transport.failReason = "hid-send-error: lost";
    platform::interrupt::StopWindow window;
    EXPECT_EQ(swipe(transport, 0, 0, 1, 1, 1, 1, 48).text(), "hid-send-error: lost");
    EXPECT_EQ(transport.log, (Events{"touch down 0 0", "touch move 0.33333333333333331 0.33333333333333331",
                                     "pause 16000", "failed: touch up 0.33333333333333331 0.33333333333333331"}));
  }
  {
    SCOPED_TRACE("the finish fails: its reason, not input-interrupted");
    RecordingTransport transport;
    transport.stopAfterEvent = 1;
    transport.finishReason = hid::Reason("hid-send-error: Connection interrupted");
    platform::interrupt::StopWindow window;
    EXPECT_EQ(keyChord(transport, 0x28, {0xE3}).text(), "hid-send-error: Connection interrupted");
    EXPECT_EQ(transport.log, (Events{"key 0xE3 down", "key 0xE3 up", "finish"}));
  }
}

TEST(HeldInput, KeyUpTakesBackTheLatestPressOfThatUsage) {
  HeldInput held;
  for (std::int32_t key : {0xE3, 0xE1, 0x04, 0xE1}) held.keyDown(key);
  held.keyUp(0xE1);
  EXPECT_EQ(held.keys(), (std::vector<std::int32_t>{0xE3, 0xE1, 0x04}));
  held.keyUp(0x99);  // never pressed: nothing changes
  held.keyUp(0xE3);
  EXPECT_EQ(held.keys(), (std::vector<std::int32_t>{0xE1, 0x04}));
}

}  // namespace
}  // namespace glimra::input
