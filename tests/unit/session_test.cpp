// One channel kept open for the commands of a batch: opened at the first
// command, never between commands, replaced when its connection was
// interrupted or does not answer a recheck (and then never by the legacy
// client), finished with its drain only when the batch closes it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "hid/hid.h"
#include "hid/session.h"
#include "input/input.h"
#include "platform/interrupt.h"
#include "unit/coredevice_fixture.h"

namespace glimra::hid {
namespace {

using Timeline = std::vector<std::string>;

const Timeline OPENS = {"lookup: port", "probe", "deadline 4", "wait 200000"};
// A tap at (1, 1) of 2 × 2 through the session, every event confirmed by
// its barrier, and no finish of the channel after it.
const Timeline TAP = {"handled touch 0 0.5 0.5", "deadline 5", "pause 60000", "handled touch 2 0.5 0.5",
                      "deadline 5"};
const Timeline RECHECK = {"probe", "deadline 4"};
const Timeline DRAIN = {"wait 80000"};

Timeline join(std::initializer_list<Timeline> parts) {
  Timeline out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class SessionTest : public CoreDeviceTest {
 protected:
  Reason tap(Session& session) { return input::tap(session.command(), 1, 1, 2, 2); }
  // Until the daemon logged this many messages (it logs an event once
  // handled).
  void settle(std::size_t logged) {
    for (int i = 0; i < 10000 && daemonLog().size() < logged; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(daemonLog().size(), logged);
  }
  // Until the interruption that follows the last event reached the
  // connection, on its queue.
  void interrupted(const Session& session) {
    for (int i = 0; i < 10000 && session.usable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(session.usable());
  }
};

TEST_F(SessionTest, OpensOnceAndDrainsOnlyWhenClosed) {
  Session session(TransportChoice::automatic, coreDevice.get(), dir);
  EXPECT_FALSE(session.isOpen());
  EXPECT_FALSE(session.close()) << "nothing open: nothing to finish";
  EXPECT_TRUE(timeline().empty());

  ASSERT_FALSE(session.ready(false));
  EXPECT_TRUE(session.isOpen());
  EXPECT_FALSE(tap(session));
  ASSERT_FALSE(session.ready(false));
  EXPECT_FALSE(tap(session));
  settle(5);
  EXPECT_EQ(timeline(), join({OPENS, TAP, TAP})) << "one lookup, one probe, no drain between the commands";
  EXPECT_FALSE(session.close());
  EXPECT_FALSE(session.isOpen());
  EXPECT_EQ(timeline(), join({OPENS, TAP, TAP, DRAIN}));
  for (const auto& e : daemonLog()) EXPECT_TRUE(e.outcome == "probe" || e.outcome == "handled") << e.json;
}

TEST_F(SessionTest, ARecheckProbesTheOpenConnectionAgain) {
  Session session(TransportChoice::coreDevice, coreDevice.get(), dir);
  ASSERT_FALSE(session.ready(true)) << "nothing open yet: the open's own probe";
  ASSERT_FALSE(tap(session));
  ASSERT_FALSE(session.ready(true));
  ASSERT_FALSE(tap(session));
  EXPECT_FALSE(session.close());
  // The same connection throughout, and no tail after the second probe.
  EXPECT_EQ(timeline(), join({OPENS, TAP, RECHECK, TAP, DRAIN}));
  std::set<std::string> peers;
  for (const auto& e : daemonLog()) peers.insert(e.peer);
  EXPECT_EQ(peers.size(), 1u);
}

TEST_F(SessionTest, AConnectionThatStoppedAnsweringIsReplaced) {
  daemon({{"stallAfter", 3}});  // each peer takes the probe and a tap, then nothing
  Session session(TransportChoice::automatic, coreDevice.get(), dir);
  ASSERT_FALSE(session.ready(false));
  ASSERT_FALSE(tap(session));
  ASSERT_FALSE(session.ready(true));
  ASSERT_FALSE(tap(session));
  settle(7);
  // The unanswered probe goes with its connection, cancelled before the new one.
  EXPECT_EQ(timeline(), join({OPENS, TAP, {"dropped-cancelled probe", "deadline 4"}, OPENS, TAP}));
}

TEST_F(SessionTest, AnInterruptedConnectionIsReplacedByANewSession) {
  // Each event handled 200 ms after the one before: the interruption that
  // follows the tap comes long after its last barrier was confirmed.
  daemon({{"interruptAfter", 2}, {"handleMs", 200}});
  Session session(TransportChoice::automatic, coreDevice.get(), dir);
  ASSERT_FALSE(session.ready(false));
  ASSERT_FALSE(tap(session));
  settle(3);
  interrupted(session);
  EXPECT_TRUE(session.isOpen());
  ASSERT_FALSE(session.ready(false));
  EXPECT_TRUE(session.usable());
  EXPECT_EQ(timeline(), join({OPENS, TAP, OPENS})) << "a new lookup, connection and probe";
  std::set<std::string> peers;
  for (const auto& e : daemonLog()) peers.insert(e.peer);
  EXPECT_EQ(peers.size(), 2u);
}

// The first probe started the daemon, which took the legacy services away:
// a replacement that can't be opened is a failure, not the legacy client.
TEST_F(SessionTest, AReplacementNeverFallsBackToTheLegacyClient) {
  // Each event handled 200 ms after the one before: the interruption that
  // follows the tap comes long after its last barrier was confirmed.
  daemon({{"interruptAfter", 2}, {"handleMs", 200}});
  Session session(TransportChoice::automatic, coreDevice.get(), dir);
  ASSERT_FALSE(session.ready(false));
  ASSERT_FALSE(tap(session));
  settle(3);
  interrupted(session);
  dtuhid::vended = false;
  EXPECT_EQ(session.ready(false).text(), "no-hid-service");
  EXPECT_FALSE(session.isOpen());
  EXPECT_FALSE(std::filesystem::exists(fake::logPath)) << "nothing went to the legacy client";
}

TEST_F(SessionTest, TheLegacyClientIsOpenedOnceAndAlwaysAnswers) {
  for (TransportChoice choice : {TransportChoice::legacy, TransportChoice::automatic}) {
    SCOPED_TRACE(int(choice));
    forget();
    daemon({}, false);  // automatic: no port, so the legacy client
    Session session(choice, coreDevice.get(), dir);
    ASSERT_FALSE(session.ready(false));
    ASSERT_FALSE(tap(session));
    ASSERT_FALSE(session.ready(true));
    ASSERT_FALSE(tap(session));
    EXPECT_FALSE(session.close());
    Timeline lookups;
    for (const auto& what : timeline()) {
      if (what.rfind("lookup", 0) == 0 || what.rfind("probe", 0) == 0) lookups.push_back(what);
    }
    EXPECT_EQ(lookups, choice == TransportChoice::legacy ? Timeline{} : Timeline{"lookup: none"});
    EXPECT_EQ(logged().size(), 4u) << "one client for both taps, which it confirmed";
  }
}

TEST_F(SessionTest, AFailedOpenGivesItsReasonAndOpensNothing) {
  daemon({}, false);
  Session session(TransportChoice::coreDevice, coreDevice.get(), dir);
  EXPECT_EQ(session.ready(false).text(), "no-hid-service");
  EXPECT_FALSE(session.isOpen());
  EXPECT_FALSE(session.close());
}

// A stop while the open channel is asked again: the channel is closed, its
// drain included, and the stop given back; nothing is opened in its place.
TEST_F(SessionTest, AStopWhileARecheckWaitsClosesTheChannel) {
  daemon({{"stallAfter", 3}});  // the probe and a tap, then nothing: the recheck waits
  dtuhid::longDeadline = 2;
  Session session(TransportChoice::automatic, coreDevice.get(), dir);
  ASSERT_FALSE(session.ready(false));
  ASSERT_FALSE(tap(session));
  Reason reason;
  auto started = std::chrono::steady_clock::now();
  {
    platform::interrupt::StopWindow window;
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(getpid(), SIGTERM);
    });
    reason = session.ready(true);
    stopper.join();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(reason.text(), "input-interrupted");
  EXPECT_FALSE(session.isOpen());
  EXPECT_LT(seconds, 1.0) << "the wait for the reply went on after the stop";
  settle(4);  // the unanswered probe is logged once its peer went
  EXPECT_EQ(timeline(), join({OPENS, TAP, {"dropped-cancelled probe", "deadline 4"}, DRAIN}));
}

// The daemon's acknowledgement in the reply's place answers a recheck too:
// the same connection goes on.
TEST_F(SessionTest, AnAcknowledgedRecheckKeepsTheConnection) {
  daemon({{"acknowledgeProbes", 1}});
  Session session(TransportChoice::coreDevice, coreDevice.get(), dir);
  ASSERT_FALSE(session.ready(false));
  ASSERT_FALSE(tap(session));
  ASSERT_FALSE(session.ready(true));
  ASSERT_FALSE(tap(session));
  EXPECT_FALSE(session.close());
  EXPECT_EQ(timeline(), join({OPENS, TAP, RECHECK, TAP, DRAIN}));
}

}  // namespace
}  // namespace glimra::hid
