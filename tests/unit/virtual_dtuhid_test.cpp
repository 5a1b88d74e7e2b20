// The virtual guest HID daemon behind the libxpc stand-in, driven as the
// CoreDevice transport drives it, read back through hid_log.h.

#include <xpc/virtual_service.h>
#include <xpc/xpc.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "virtualsim/dtuhid_daemon.h"
#include "virtualsim/hid_log.h"

namespace {

using glimra::virtualsim::DtuhidEntry;
using glimra::virtualsim::JsonValue;
using glimra::virtualsim::parseDtuhidLine;
using glimra::virtualsim::parseDtuhidLog;

// Upper limit for waits that are expected to succeed. The waits end as soon as their condition
// holds, so a passing test does not spend this time; only a hang does.
constexpr auto HANG_GUARD = std::chrono::seconds(10);
constexpr const char *SERVICE = VIRTUAL_DTUHID_SERVICE;

// Monotonic time in nanoseconds: 2 s and 5 ns give 2000000005. The log test compares these values
// directly with the times in the log, so the clock here must be the one those times are taken
// from.
uint64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The messages of the transport.
xpc_object_t envelope(const char *type, bool barrier, xpc_object_t payload) {
  xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_string(m, "messageType", type);
  // The type counts as well as the value: the same key holding a uint64 0 is rejected.
  xpc_dictionary_set_bool(m, "isBarrier", barrier);
  // Key events carry this same identifier too; the rejection test shows that a key event naming
  // the keyboard feature is not accepted.
  xpc_dictionary_set_string(m, "featureIdentifier", SERVICE);
  xpc_dictionary_set_value(m, "payload", payload);
  // The dictionary holds its own reference, so this gives up the caller's. The payload passed in
  // must therefore be a fresh object that the caller does not release, and the returned message is
  // the caller's to release.
  xpc_release(payload);
  return m;
}
// Both numbers must go in as uint64; a text or a double in their place makes the message
// undecodable. States 1 and 2 are handled as events, while 0 is accepted only in a barrier
// message.
xpc_object_t keyPayload(uint64_t usage, uint64_t state) {
  xpc_object_t p = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_uint64(p, "usageCode", usage);
  xpc_dictionary_set_uint64(p, "state", state);
  return p;
}
// The ratios are doubles and the other fields uint64, and the daemon checks for exactly that.
// Event types 0, 1 and 2 are used as valid ones, 3 as an invalid one.
xpc_object_t touchPayload(double x, double y, uint64_t eventType) {
  xpc_object_t point = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_double(point, "x", x);
  xpc_dictionary_set_double(point, "y", y);
  xpc_object_t p = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_value(p, "pointOne", point);
  // The payload now holds the point, so only the local reference ends here.
  xpc_release(point);
  xpc_dictionary_set_uint64(p, "eventType", eventType);
  xpc_dictionary_set_uint64(p, "edge", 0);
  xpc_dictionary_set_uint64(p, "target", 0);
  return p;
}
// What makes it a probe is the barrier flag on a keyboard event; state 2 is sent here, and the
// rejection test shows that a barrier with state 0 counts as a probe as well.
xpc_object_t probeMessage() { return envelope("IndigoKeyboardButtonEvent", true, keyPayload(0, 2)); }
xpc_object_t keyMessage(uint64_t usage, uint64_t state) {
  return envelope("IndigoKeyboardButtonEvent", false, keyPayload(usage, state));
}
xpc_object_t touchMessage(double x, double y, uint64_t eventType) {
  return envelope("IndigoDigitizerEvent", false, touchPayload(x, y, eventType));
}

// Texts added from other threads, with a wait for one.
struct Record {
  // Guards items, which is filled on dispatch queues and read on the test's thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> items;
  void add(const std::string &item) {
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(item);
    // Notified with the lock still held: a waiter needs the same lock to return, so send() cannot
    // free its Record while notify_all is still using it.
    changed.notify_all();
  }
  // Counts everything added since construction, as nothing is removed. Items added before the call
  // satisfy it at once, and false means that fewer than n had come when the time ran out.
  bool awaitCount(std::size_t n, std::chrono::milliseconds within = HANG_GUARD) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, within, [&] { return items.size() >= n; });
  }
  // Returns a copy made under the lock, so that the caller can walk it while other threads go on
  // adding.
  std::vector<std::string> now() {
    std::lock_guard<std::mutex> lock(mutex);
    return items;
  }
};

// A device's state folder, removed at the end; each is its own daemon.
struct StateDir {
  StateDir() {
    path = (std::filesystem::temp_directory_path() / "glimra-dtuhid-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it must be given the member's own buffer. EXPECT is
    // used because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_NE(nullptr, mkdtemp(path.data()));
  }
  // A StateDir has to be declared before the Channels that use it: locals are destroyed in reverse
  // order, so the connections are cancelled before their folder goes.
  ~StateDir() { std::filesystem::remove_all(path); }
  std::string file(const char *name) const { return path + "/" + name; }
  std::string log() const { return file("dtuhid.log"); }
  std::string path;
};

// Tests start from these settings and change single fields, so a test depends only on the fields
// it names and on the defaults.
VirtualDTUHIDSettings defaults() {
  VirtualDTUHIDSettings s;
  VirtualDTUHIDSettingsInit(&s);
  return s;
}

// The log's lines once there are at least n, by send time.
std::vector<DtuhidEntry> awaitLog(const std::string &path, std::size_t n) {
  std::vector<DtuhidEntry> entries;
  // Polls every 2 ms and reads the whole file again each time. When the guard time runs out, the
  // entries found so far are still returned, after a failed expectation, so callers that index
  // into them check the size first.
  for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < HANG_GUARD; sleepMs(2)) {
    // A line that does not parse is skipped, so one that is only partly written does not count yet
    // and is picked up in a later round.
    entries = parseDtuhidLog(glimra::virtualsim::readLogText(path));
    if (entries.size() >= n) break;
  }
  EXPECT_GE(entries.size(), n) << path;
  // The tests compare by send time and so do not depend on the order in which outcomes reach the
  // file. The sort is stable: entries with equal times keep the file's order.
  std::stable_sort(entries.begin(), entries.end(), [](auto &a, auto &b) { return a.nanoseconds < b.nanoseconds; });
  return entries;
}

std::vector<std::string> outcomes(const std::vector<DtuhidEntry> &entries) {
  std::vector<std::string> out;
  for (auto &e : entries) out.push_back(e.outcome);
  return out;
}

// One connection to a device's daemon, opened the transport's way: lookup,
// endpoint (port, 0, 0), connection, its queue and handler, sim-to-host,
// resume. Its events are recorded as "invalid", "interrupted".
class Channel {
 public:
  Channel(const StateDir &dir, const VirtualDTUHIDSettings &settings, bool sim2host = true) {
    // The lookup returns 0 when it fails. The folder picks the daemon, so two Channels on one
    // StateDir talk to the same one.
    uint32_t port = VirtualDTUHIDLookup(dir.path.c_str(), &settings);
    EXPECT_NE(0u, port);
    xpc_endpoint_t endpoint = xpc_endpoint_create_mach_port_4sim(port, 0, 0);
    connection = xpc_connection_create_from_endpoint(endpoint);
    xpc_release(endpoint);
    // The queue is serial and also receives the replies, so the event handler and the reply
    // handler do not run at the same time.
    xpc_connection_set_target_queue(connection, queue);
    // The block captures a bare pointer into this Channel, which is why the destructor must not
    // finish before the connection's last event has come.
    Record *r = &events;
    xpc_connection_set_event_handler(connection, ^(xpc_object_t event) {
      // The error events are fixed objects, so comparing their addresses is enough to tell them
      // apart.
      r->add(event == XPC_ERROR_CONNECTION_INVALID ? "invalid"
             : event == XPC_ERROR_CONNECTION_INTERRUPTED ? "interrupted"
                                                         : "message");
    });
    // Has to come before resume. Left out, the daemon receives each message as an empty
    // dictionary, which one test below does on purpose.
    if (sim2host) xpc_connection_enable_sim2host_4sim(connection);
    xpc_connection_resume(connection);
  }
  // Cancelling also runs the barriers that were still waiting.
  ~Channel() {
    // The order matters: cancelling lets the waiting barriers run, each of them writes into a
    // Record owned here, and only after that may the Records, the connection and the queue go.
    cancel();
    for (auto &barrier : lateBarriers) EXPECT_TRUE(barrier->awaitCount(1));
    xpc_release(connection);
    dispatch_release(queue);
  }
  // Cancels and waits for the connection's last event.
  void cancel() {
    // Makes a second call harmless: a test can cancel early to look at the events, and the
    // destructor calls this again.
    if (cancelled) return;
    cancelled = true;
    xpc_connection_cancel(connection);
    // Searches the whole list instead of counting, because an "interrupted" may have been recorded
    // before the "invalid".
    auto has = [this] {
      auto all = events.now();
      return std::find(all.begin(), all.end(), "invalid") != all.end();
    };
    for (auto start = std::chrono::steady_clock::now(); !has() && std::chrono::steady_clock::now() - start < HANG_GUARD;)
      sleepMs(1);
    EXPECT_TRUE(has());
  }
  // The probe with its reply: "reply" (a dictionary), "invalid" or
  // "interrupted", with the time it came.
  void probe() {
    // Does not wait. A test may probe several times, and each reply that comes is added to the
    // same record.
    xpc_object_t m = probeMessage();
    Record *r = &replies;
    uint64_t *at = &replyNs;
    xpc_connection_send_message_with_reply(connection, m, queue, ^(xpc_object_t reply) {
      *at = nowNs();
      // Recorded after the time is stored, so a test that has seen the reply through awaitReply
      // can read replyNs without a lock of its own.
      r->add(xpc_get_type(reply) == XPC_TYPE_DICTIONARY ? "reply"
             : reply == XPC_ERROR_CONNECTION_INVALID    ? "invalid"
                                                        : "interrupted");
    });
    xpc_release(m);
  }
  // True once anything at all has been recorded as a reply, an error included. After one answered
  // probe it no longer tells whether a later one was answered.
  bool awaitReply() { return replies.awaitCount(1); }
  // Sends, then awaits a send barrier; false when it did not run within `within`.
  bool send(xpc_object_t m, std::chrono::milliseconds within = HANG_GUARD) {
    // Takes over the message: it is released just below, so callers pass a new one each time and
    // do not touch it afterwards.
    xpc_connection_send_message(connection, m);
    xpc_release(m);
    // On the heap because the barrier block may outlive this call. After a timeout the Record
    // moves to lateBarriers, so a barrier that runs during the cancel still writes to live memory.
    auto done = std::make_unique<Record>();
    Record *r = done.get();
    xpc_connection_send_barrier(connection, ^{
      r->add("barrier");
    });
    bool ran = done->awaitCount(1, within);
    if (!ran) lateBarriers.push_back(std::move(done));  // it may still run
    return ran;
  }

  dispatch_queue_t queue = dispatch_queue_create("dev.glimra.test.dtuhid", DISPATCH_QUEUE_SERIAL);
  xpc_connection_t connection = nullptr;
  Record events, replies;
  uint64_t replyNs = 0;  // written on `queue` before the reply is recorded
  bool cancelled = false;
  std::vector<std::unique_ptr<Record>> lateBarriers;
};

// ----- Outcomes -----

struct OutcomeCase {
  // One row of the table: the settings change is applied to the defaults, the script plays the
  // client, and the two lists are compared with the log and with the connection's events.
  const char *name;
  std::function<void(VirtualDTUHIDSettings &)> settings;
  std::function<void(Channel &)> script;
  std::vector<std::string> expected;  // by send time
  std::vector<std::string> events;    // the client's events, cancel's "invalid" last
};

TEST(VirtualDTUHID, EachMessageGetsTheOutcomeItsSettingsAndTimingGive) {
  const std::vector<OutcomeCase> cases = {
      {"probe, then events once the services are up (the default settings)",
       [](VirtualDTUHIDSettings &) {},
       [](Channel &c) {
         c.probe();
         ASSERT_TRUE(c.awaitReply());
         sleepMs(200);  // past the 150 ms setup
         EXPECT_TRUE(c.send(touchMessage(0.25, 0.5, 0)));
         EXPECT_TRUE(c.send(touchMessage(0.25, 0.5, 2)));
         EXPECT_TRUE(c.send(keyMessage(4, 1)));
         EXPECT_TRUE(c.send(keyMessage(4, 2)));
         // A completed barrier says that the message was taken, not that it was handled.
         // Cancelling right away could turn the last events into "dropped-cancelled".
         sleepMs(80);  // the drain
       },
       {"probe", "handled", "handled", "handled", "handled"},
       {"invalid"}},
      {"events before the setup ends are dropped",
       [](VirtualDTUHIDSettings &s) { s.setupMs = 2000; },
       [](Channel &c) {
         c.probe();
         ASSERT_TRUE(c.awaitReply()) << "the reply does not wait for the setup";
         // The send succeeds although the event is dropped: the client cannot tell the difference,
         // only the log shows it.
         EXPECT_TRUE(c.send(touchMessage(0.5, 0.5, 0)));
         EXPECT_TRUE(c.send(touchMessage(0.5, 0.5, 2)));
       },
       {"probe", "dropped-inactive", "dropped-inactive"},
       {"invalid"}},
      {"a silent daemon answers nothing and drops everything",
       [](VirtualDTUHIDSettings &s) {
         s.silent = true;
         // With no setup time, the drops can only come from the silent setting. The probe is
         // logged as dropped too.
         s.setupMs = 0;
       },
       [](Channel &c) {
         c.probe();
         // Waiting for something that must not happen costs the full time, hence the short limit
         // instead of the hang guard.
         EXPECT_FALSE(c.replies.awaitCount(1, std::chrono::milliseconds(50)));
         EXPECT_TRUE(c.send(keyMessage(4, 1)));
       },
       {"dropped-inactive", "dropped-inactive"},
       {"invalid"}},
      {"events still waiting when the peer cancels",
       [](VirtualDTUHIDSettings &s) {
         s.setupMs = 0;
         // Long enough that the script has ended and the cancel has come before even the first key
         // is handled; otherwise the first line would read "handled".
         s.handleMs = 400;
       },
       [](Channel &c) {
         c.probe();
         ASSERT_TRUE(c.awaitReply());
         for (uint64_t state : {1, 2, 1}) EXPECT_TRUE(c.send(keyMessage(4, state)));
       },
       {"probe", "dropped-cancelled", "dropped-cancelled", "dropped-cancelled"},
       {"invalid"}},
      {"interrupted after two handled events; the rest of its peer is gone",
       [](VirtualDTUHIDSettings &s) {
         s.setupMs = 0;
         s.handleMs = 150;
         // The probe is not counted here: the log shows it and two handled keys, and the third key
         // is dropped.
         s.interruptAfter = 2;
       },
       [](Channel &c) {
         c.probe();
         ASSERT_TRUE(c.awaitReply());
         for (uint64_t state : {1, 2, 1}) EXPECT_TRUE(c.send(keyMessage(5, state)));
         // Waits for the interruption before the caller cancels, so that "interrupted" is sure to
         // be recorded ahead of "invalid".
         ASSERT_TRUE(c.events.awaitCount(1));
       },
       {"probe", "handled", "handled", "dropped-cancelled"},
       {"interrupted", "invalid"}},
      {"a stalled daemon takes nothing more: the barrier never completes",
       [](VirtualDTUHIDSettings &s) {
         s.setupMs = 0;
         // Unlike interruptAfter, this count includes the probe: the probe and the first key make
         // two, so the second key is already held back.
         s.stallAfter = 2;
       },
       [](Channel &c) {
         c.probe();
         ASSERT_TRUE(c.awaitReply());
         EXPECT_TRUE(c.send(keyMessage(6, 1)));
         // The barrier behind the held message cannot run yet. It is kept in lateBarriers, runs
         // when the connection is cancelled, and the destructor checks that it did.
         EXPECT_FALSE(c.send(keyMessage(6, 2), std::chrono::milliseconds(100)));
       },
       {"probe", "handled", "dropped-cancelled"},
       {"invalid"}},
  };
  for (const OutcomeCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case gives it a daemon of its own, with no counts or log lines left
    // from the case before.
    StateDir dir;
    VirtualDTUHIDSettings settings = defaults();
    c.settings(settings);
    {
      Channel channel(dir, settings);
      // An ASSERT that fails inside a script leaves only the script; the checks below still run
      // for that case.
      c.script(channel);
      // Cancelled here rather than by the destructor, so that the final "invalid" is in the list
      // compared next.
      channel.cancel();
      EXPECT_EQ(c.events, channel.events.now());
    }
    // Read after the cancel, since the "dropped-cancelled" lines depend on it. The whole lists are
    // compared, so a surplus line that is already in the log fails as well.
    EXPECT_EQ(c.expected, outcomes(awaitLog(dir.log(), c.expected.size())));
  }
}

// A tree request first waits for the daemon to handle what it took, so
// that the app it reads has seen it; never for what will never be handled.
TEST(VirtualDTUHID, SettleWaitsUntilEverythingTakenIsHandled) {
  StateDir unknown;
  auto start = std::chrono::steady_clock::now();
  VirtualDTUHIDSettle(unknown.path.c_str(), 5000);  // no daemon in this process: at once
  // The limit given to the call is the same 5 s, so returning sooner shows that it did not simply
  // run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  StateDir dir;
  VirtualDTUHIDSettings s = defaults();
  s.setupMs = 0;
  // Three keys at 40 ms each leave work pending when the settle is called, yet stay far below its
  // limit of 10000 ms.
  s.handleMs = 40;
  Channel c(dir, s);
  c.probe();
  ASSERT_TRUE(c.awaitReply());
  for (uint64_t state : {1, 2, 1}) EXPECT_TRUE(c.send(keyMessage(4, state)));
  VirtualDTUHIDSettle(dir.path.c_str(), 10000);
  // Reads the log once, without awaitLog: polling would hide a settle that returned too early.
  auto entries = parseDtuhidLog(glimra::virtualsim::readLogText(dir.log()));
  EXPECT_EQ(outcomes(entries), (std::vector<std::string>{"probe", "handled", "handled", "handled"}));

  // A stalled peer holds what it did not take: nothing to wait for.
  StateDir stalled;
  // The probe and the first key use up the two, so the key sent next stays with the peer.
  s.stallAfter = 2;
  Channel held(stalled, s);
  held.probe();
  ASSERT_TRUE(held.awaitReply());
  EXPECT_TRUE(held.send(keyMessage(4, 1)));
  xpc_object_t late = keyMessage(4, 2);
  // Sent directly, because Channel::send would wait for a barrier that cannot run while the daemon
  // is stalled.
  xpc_connection_send_message(held.connection, late);
  xpc_release(late);
  start = std::chrono::steady_clock::now();
  VirtualDTUHIDSettle(stalled.path.c_str(), 5000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  held.cancel();
}

TEST(VirtualDTUHID, TheProbeIsAnsweredReplyMsAfterItWasSent) {
  StateDir dir;
  VirtualDTUHIDSettings settings = defaults();
  settings.replyMs = 60;
  Channel channel(dir, settings);
  // Taken before the send, so the measured time can only be longer than the real one and the lower
  // bound holds. There is no upper bound, as a busy machine may answer late.
  uint64_t sent = nowNs();
  channel.probe();
  ASSERT_TRUE(channel.awaitReply());
  EXPECT_EQ(std::vector<std::string>{"reply"}, channel.replies.now());
  EXPECT_GE(channel.replyNs - sent, 60'000'000u);
}

// A daemon still starting: its first probes get no reply, whichever
// connection sent them; the next one is answered as usual.
TEST(VirtualDTUHID, TheFirstUnansweredProbesGetNoReply) {
  StateDir dir;
  VirtualDTUHIDSettings settings = defaults();
  settings.unansweredProbes = 2;
  // Both connections use one folder and thus one daemon, so its two unanswered probes are used up
  // by one probe from each.
  Channel one(dir, settings), two(dir, settings);
  one.probe();
  two.probe();
  EXPECT_FALSE(one.replies.awaitCount(1, std::chrono::milliseconds(50)));
  EXPECT_TRUE(two.replies.now().empty());
  two.probe();
  ASSERT_TRUE(two.awaitReply());
  EXPECT_EQ(std::vector<std::string>{"reply"}, two.replies.now());
  EXPECT_TRUE(one.replies.now().empty());
  // The probes left without a reply are still logged as "probe"; the log alone does not show
  // whether one was answered.
  EXPECT_EQ((std::vector<std::string>{"probe", "probe", "probe"}), outcomes(awaitLog(dir.log(), 3)));
}

// What the daemon cannot decode, after its services are up.
TEST(VirtualDTUHID, MessagesItCannotDecodeAreRejected) {
  struct Case {
    const char *name;
    // A function rather than a finished message, because send() takes over and releases what it is
    // given.
    std::function<xpc_object_t()> message;
    const char *outcome;
  };
  auto without = [](xpc_object_t m, const char *key) {
    // Setting a key to null removes it from the dictionary.
    xpc_dictionary_set_value(m, key, nullptr);
    return m;
  };
  auto inPayload = [](xpc_object_t m, std::function<void(xpc_object_t)> change) {
    // The payload returned here is borrowed from the message, so the change is made in place and
    // nothing is released.
    change(xpc_dictionary_get_value(m, "payload"));
    return m;
  };
  const std::vector<Case> cases = {
      {"a well-formed key, for contrast", [] { return keyMessage(4, 1); }, "handled"},
      {"a well-formed touch with a second point", [&] {
         return inPayload(touchMessage(0.1, 0.2, 1), [](xpc_object_t p) {
           xpc_object_t two = xpc_dictionary_create(nullptr, nullptr, 0);
           xpc_dictionary_set_double(two, "x", 0.3);
           xpc_dictionary_set_double(two, "y", 0.4);
           xpc_dictionary_set_value(p, "pointTwo", two);
           xpc_release(two);
         });
       }, "handled"},
      {"no messageType", [&] { return without(keyMessage(4, 1), "messageType"); }, "rejected"},
      {"no isBarrier", [&] { return without(keyMessage(4, 1), "isBarrier"); }, "rejected"},
      {"no featureIdentifier", [&] { return without(keyMessage(4, 1), "featureIdentifier"); }, "rejected"},
      {"no payload", [&] { return without(keyMessage(4, 1), "payload"); }, "rejected"},
      {"isBarrier as a number", [] {
         xpc_object_t m = keyMessage(4, 1);
         // The number stands for the same value as the false it replaces, so only the type can be
         // the reason for the rejection.
         xpc_dictionary_set_uint64(m, "isBarrier", 0);
         return m;
       }, "rejected"},
      {"another feature", [] {
         xpc_object_t m = keyMessage(4, 1);
         xpc_dictionary_set_string(m, "featureIdentifier", "com.apple.coredevice.feature.remote.hid.keyboard");
         return m;
       }, "rejected"},
      {"an unknown message type", [] {
         xpc_object_t m = keyMessage(4, 1);
         xpc_dictionary_set_string(m, "messageType", "IndigoButtonEvent");
         return m;
       }, "rejected"},
      {"state 0 outside the probe", [] { return keyMessage(4, 0); }, "rejected"},
      {"state 3", [] { return keyMessage(4, 3); }, "rejected"},
      {"usageCode as a text", [&] {
         return inPayload(keyMessage(4, 1), [](xpc_object_t p) { xpc_dictionary_set_string(p, "usageCode", "4"); });
       }, "rejected"},
      {"state as a double", [&] {
         return inPayload(keyMessage(4, 1), [](xpc_object_t p) { xpc_dictionary_set_double(p, "state", 1.0); });
       }, "rejected"},
      {"a ratio as an integer", [&] {
         return inPayload(touchMessage(0.5, 0.5, 0), [](xpc_object_t p) {
           xpc_dictionary_set_uint64(xpc_dictionary_get_value(p, "pointOne"), "x", 0);
         });
       }, "rejected"},
      {"no y", [&] {
         return inPayload(touchMessage(0.5, 0.5, 0), [](xpc_object_t p) {
           xpc_dictionary_set_value(xpc_dictionary_get_value(p, "pointOne"), "y", nullptr);
         });
       }, "rejected"},
      {"eventType 3", [] { return touchMessage(0.5, 0.5, 3); }, "rejected"},
      {"edge 5", [&] {
         return inPayload(touchMessage(0.5, 0.5, 0), [](xpc_object_t p) { xpc_dictionary_set_uint64(p, "edge", 5); });
       }, "rejected"},
      {"no target", [&] {
         return inPayload(touchMessage(0.5, 0.5, 0), [](xpc_object_t p) { xpc_dictionary_set_value(p, "target", nullptr); });
       }, "rejected"},
      {"a touch as the barrier", [] { return envelope("IndigoDigitizerEvent", true, touchPayload(0.5, 0.5, 0)); },
       "rejected"},
      {"the barrier with state 0 is a probe", [] { return envelope("IndigoKeyboardButtonEvent", true, keyPayload(0, 0)); },
       "probe"},
  };
  StateDir dir;
  VirtualDTUHIDSettings settings = defaults();
  // Without a setup time no message can come out as "dropped-inactive", which would hide whether
  // it was decoded.
  settings.setupMs = 0;
  {
    Channel channel(dir, settings);
    channel.probe();
    ASSERT_TRUE(channel.awaitReply());
    // The messages go out one by one from a single thread, each followed by its barrier, so send
    // order is table order and the log can be matched by index.
    for (const Case &c : cases) EXPECT_TRUE(channel.send(c.message())) << c.name;
    sleepMs(80);
  }
  // One more than the cases, for the probe that opens the connection; case i is therefore entry i
  // + 1.
  std::vector<DtuhidEntry> entries = awaitLog(dir.log(), cases.size() + 1);
  ASSERT_EQ(cases.size() + 1, entries.size());
  EXPECT_EQ("probe", entries[0].outcome);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].outcome, entries[i + 1].outcome) << cases[i].name << ": " << entries[i + 1].json;
  }
}

// A connection that never enabled sim-to-host before resume: the daemon
// sees its messages empty, so even the probe is rejected and unanswered.
TEST(VirtualDTUHID, WithoutSimToHostEveryMessageArrivesEmptyAndIsRejected) {
  StateDir dir;
  VirtualDTUHIDSettings settings = defaults();
  settings.setupMs = 0;
  {
    Channel channel(dir, settings, /*sim2host=*/false);
    channel.probe();
    EXPECT_TRUE(channel.send(keyMessage(4, 1)));
    // Checked after the key was sent behind the probe, so the probe had its turn and still got no
    // answer.
    EXPECT_FALSE(channel.replies.awaitCount(1, std::chrono::milliseconds(50)));
  }
  std::vector<DtuhidEntry> entries = awaitLog(dir.log(), 2);
  EXPECT_EQ((std::vector<std::string>{"rejected", "rejected"}), outcomes(entries));
  // The log shows the message as the daemon saw it, not as the client built it.
  for (auto &e : entries) EXPECT_EQ("{}", e.json);
}

// What the process has not handled when it exits is dropped, not lost: the
// child writes its lines at exit.
TEST(VirtualDTUHID, EventsUnhandledAtExitAreDroppedCancelled) {
  std::string path;
  std::unique_ptr<StateDir> dir;
  // In the threadsafe style of death tests the child runs this test again from the top. The
  // variable gives it the parent's folder instead of a new one, and as dir stays null there, the
  // child does not remove the folder that the parent still has to read.
  if (const char *inherited = std::getenv("GLIMRA_TEST_DTUHID_EXIT_DIR")) {
    path = inherited;
  } else {
    dir = std::make_unique<StateDir>();
    path = dir->path;
    setenv("GLIMRA_TEST_DTUHID_EXIT_DIR", path.c_str(), 1);
  }
  EXPECT_EXIT(
      {
        VirtualDTUHIDSettings settings = defaults();
        settings.setupMs = 0;
        settings.handleMs = 5000;
        uint32_t port = VirtualDTUHIDLookup(path.c_str(), &settings);
        xpc_endpoint_t endpoint = xpc_endpoint_create_mach_port_4sim(port, 0, 0);
        xpc_connection_t c = xpc_connection_create_from_endpoint(endpoint);
        dispatch_queue_t queue = dispatch_queue_create("dev.glimra.test.exit", DISPATCH_QUEUE_SERIAL);
        xpc_connection_set_target_queue(c, queue);
        xpc_connection_set_event_handler(c, ^(xpc_object_t) {
        });
        xpc_connection_enable_sim2host_4sim(c);
        xpc_connection_resume(c);
        dispatch_semaphore_t replied = dispatch_semaphore_create(0);
        xpc_object_t probe = probeMessage();
        xpc_connection_send_message_with_reply(c, probe, queue, ^(xpc_object_t) {
          dispatch_semaphore_signal(replied);
        });
        dispatch_semaphore_wait(replied, dispatch_time(DISPATCH_TIME_NOW, 10 * int64_t(NSEC_PER_SEC)));
        for (uint64_t state : {1, 2}) {
          // With 5000 ms of handling time for an event, the exit that follows comes long before
          // either key is handled.
          xpc_object_t m = keyMessage(7, state);
          xpc_connection_send_message(c, m);
          xpc_release(m);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Cleared so that a repeated run in the same process makes its own folder rather than taking the
  // one removed at the end of this run.
  unsetenv("GLIMRA_TEST_DTUHID_EXIT_DIR");
  // The parent reads what the child left behind: the probe was answered before the exit, the two
  // keys were not handled.
  EXPECT_EQ((std::vector<std::string>{"probe", "dropped-cancelled", "dropped-cancelled"}),
            outcomes(awaitLog(path + "/dtuhid.log", 3)));
}

// ----- The log -----

TEST(VirtualDTUHID, TheLogLineIsSendTimePeerOutcomeAndSortedCompactJSON) {
  StateDir dir;
  VirtualDTUHIDSettings settings = defaults();
  settings.setupMs = 0;
  uint64_t before = nowNs(), after;
  {
    Channel one(dir, settings), two(dir, settings);
    one.probe();
    ASSERT_TRUE(one.awaitReply());
    EXPECT_TRUE(one.send(touchMessage(0.1, 0.75, 0)));
    two.probe();
    ASSERT_TRUE(two.awaitReply());
    // The log holds send times, so all three lie before this point, even where handling goes on
    // during the sleep.
    after = nowNs();
    sleepMs(20);
  }
  std::vector<DtuhidEntry> entries = awaitLog(dir.log(), 3);
  ASSERT_EQ(3u, entries.size());
  // Sorted by send time, the entries are the first peer's probe, its touch, and the second peer's
  // probe.
  const DtuhidEntry &touch = entries[1];
  EXPECT_EQ("handled", touch.outcome);
  // The keys are sorted at both levels, and 0.1 is written with 17 significant digits, enough to
  // read the same double back.
  EXPECT_EQ(
      "{\"featureIdentifier\":\"com.apple.coredevice.feature.remote.hid.digitizer\",\"isBarrier\":false,"
      "\"messageType\":\"IndigoDigitizerEvent\",\"payload\":{\"edge\":0,\"eventType\":0,"
      "\"pointOne\":{\"x\":0.10000000000000001,\"y\":0.75},\"target\":0}}",
      touch.json);
  EXPECT_EQ("IndigoDigitizerEvent", touch.messageType);
  EXPECT_EQ(false, touch.isBarrier);
  EXPECT_EQ(0u, touch.eventType);
  EXPECT_EQ(0.1, touch.x);
  EXPECT_EQ(0.75, touch.y);
  for (auto &e : entries) {
    EXPECT_GE(e.nanoseconds, before);
    EXPECT_LE(e.nanoseconds, after);
  }
  // Each connection its own peer, in this process.
  std::string pid = std::to_string(getpid()) + ".";
  // rfind from position 0 can only match at the start, so 0 means that the peer's name begins with
  // this process id and a dot.
  EXPECT_EQ(0u, entries[0].peer.rfind(pid, 0)) << entries[0].peer;
  EXPECT_EQ(entries[0].peer, entries[1].peer);
  EXPECT_NE(entries[0].peer, entries[2].peer);
  EXPECT_EQ(0u, entries[2].peer.rfind(pid, 0));
  EXPECT_EQ(true, entries[2].isBarrier);
  EXPECT_EQ(0u, entries[2].usageCode);
  EXPECT_EQ(2u, entries[2].state);
}

// Every double as written comes back to the same bits, and the JSON text
// stays a double (a "." or an exponent); NaN and the infinities are texts.
TEST(VirtualDTUHID, DoublesAreLoggedExactly) {
  struct Case {
    double value;
    const char *text;
  };
  const std::vector<Case> cases = {
      {0.1, "0.10000000000000001"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {1.0 / 3.0, "0.33333333333333331"},
      {5e-324, "4.9406564584124654e-324"},
      {1e300, "1.0000000000000001e+300"},
      {123456789.0, "123456789.0"},
      {std::nan(""), "\"nan\""},
      {HUGE_VAL, "\"inf\""},
      {-HUGE_VAL, "\"-inf\""},
  };
  StateDir dir;
  VirtualDTUHIDSettings settings = defaults();
  settings.setupMs = 0;
  {
    Channel channel(dir, settings);
    channel.probe();
    ASSERT_TRUE(channel.awaitReply());
    // The value under test travels as x; y stays at 0.5.
    for (const Case &c : cases) EXPECT_TRUE(channel.send(touchMessage(c.value, 0.5, 1)));
    sleepMs(80);
  }
  std::vector<DtuhidEntry> entries = awaitLog(dir.log(), cases.size() + 1);
  ASSERT_EQ(cases.size() + 1, entries.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    const DtuhidEntry &e = entries[i + 1];
    SCOPED_TRACE(c.text);
    EXPECT_EQ("handled", e.outcome) << "a non-finite ratio is still a double";
    // The brace before and the comma after pin down the whole number: for 1.0 the text sought is
    // {"x":1.0, and a longer form such as 1.00 would not match.
    EXPECT_NE(std::string::npos, e.json.find(std::string("{\"x\":") + c.text + ",")) << e.json;
    ASSERT_TRUE(e.x.has_value());
    // NaN is unequal to itself, and the text "nan" keeps no payload bits, so only its being NaN is
    // checked.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(*e.x));
    } else {
      // Compares bits, since == would accept 0.0 where -0.0 was sent.
      uint64_t want, got;
      std::memcpy(&want, &c.value, sizeof want);
      std::memcpy(&got, &*e.x, sizeof got);
      EXPECT_EQ(want, got);
    }
  }
}

// ----- Lookups -----

TEST(VirtualDTUHID, TheStartedFileComesWithTheFirstMessageNotTheLookup) {
  StateDir dir;
  VirtualDTUHIDSettings settings = defaults();
  Channel channel(dir, settings);
  // The connection is resumed but has sent nothing; the pause gives a file that came too early the
  // time to show up.
  sleepMs(20);
  EXPECT_FALSE(std::filesystem::exists(dir.file("dtuhid.started")));
  channel.probe();
  ASSERT_TRUE(channel.awaitReply());
  EXPECT_TRUE(std::filesystem::exists(dir.file("dtuhid.started")));
}

TEST(VirtualDTUHID, LookupFailuresEndpointFailuresAndConnectionFailures) {
  {
    StateDir dir;
    VirtualDTUHIDSettings s = defaults();
    // A count that is used up across lookups of the same folder: with 2, the first two return 0
    // and the third and fourth return ports.
    s.lookupFailures = 2;
    std::vector<uint32_t> ports;
    for (int i = 0; i < 4; ++i) ports.push_back(VirtualDTUHIDLookup(dir.path.c_str(), &s));
    EXPECT_EQ(0u, ports[0]);
    EXPECT_EQ(0u, ports[1]);
    EXPECT_NE(0u, ports[2]);
    EXPECT_NE(0u, ports[3]);
    EXPECT_NE(ports[2], ports[3]) << "a fresh port for each lookup";
  }
  {
    StateDir dir;
    VirtualDTUHIDSettings s = defaults();
    s.endpointFails = true;
    // Repeated to show that this setting is a lasting state, unlike the count of lookup failures
    // above: the lookup still gives a port, and the endpoint fails each time.
    for (int attempt = 0; attempt < 3; ++attempt) {
      uint32_t port = VirtualDTUHIDLookup(dir.path.c_str(), &s);
      EXPECT_NE(0u, port);
      EXPECT_EQ(nullptr, xpc_endpoint_create_mach_port_4sim(port, 0, 0)) << "every attempt";
    }
  }
  {
    StateDir dir;
    VirtualDTUHIDSettings s = defaults();
    s.connectionFails = true;
    for (int attempt = 0; attempt < 3; ++attempt) {
      xpc_endpoint_t endpoint = xpc_endpoint_create_mach_port_4sim(VirtualDTUHIDLookup(dir.path.c_str(), &s), 0, 0);
      ASSERT_NE(nullptr, endpoint);
      EXPECT_EQ(nullptr, xpc_connection_create_from_endpoint(endpoint)) << "every attempt";
      // The test still owns the endpoint when no connection came of it.
      xpc_release(endpoint);
    }
  }
}

// ----- The reader -----

TEST(VirtualDTUHIDLog, ReadsTheFieldsTheTestsUseWithTheirTypes) {
  auto e = parseDtuhidLine(
      "123 45.6 handled {\"isBarrier\":false,\"messageType\":\"IndigoKeyboardButtonEvent\","
      "\"payload\":{\"state\":1,\"usageCode\":225}}");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(123u, e->nanoseconds);
  EXPECT_EQ("45.6", e->peer);
  EXPECT_EQ("handled", e->outcome);
  EXPECT_EQ("IndigoKeyboardButtonEvent", e->messageType);
  EXPECT_EQ(false, e->isBarrier);
  EXPECT_EQ(225u, e->usageCode);
  EXPECT_EQ(1u, e->state);
  // Fields missing from the line stay empty instead of reading as 0, so a test can tell an absent
  // value from a zero.
  EXPECT_FALSE(e->eventType.has_value());
  EXPECT_FALSE(e->x.has_value());

  // A field of another type is not read as that field.
  auto typed = parseDtuhidLine(
      "1 1.1 rejected {\"isBarrier\":1,\"messageType\":5,\"payload\":{\"eventType\":1.0,\"pointOne\":{\"x\":3,\"y\":\"inf\"},"
      "\"state\":\"1\"}}");
  ASSERT_TRUE(typed.has_value());
  EXPECT_FALSE(typed->isBarrier.has_value());
  // messageType is a plain string, so a value of the wrong type looks the same as none at all.
  EXPECT_EQ("", typed->messageType);
  // 1.0 is a double in the log's notation, and an integer field does not accept it; likewise the
  // integer 3 is not read as x.
  EXPECT_FALSE(typed->eventType.has_value());
  EXPECT_FALSE(typed->state.has_value());
  EXPECT_FALSE(typed->x.has_value());
  // The exception to the type rule: non-finite doubles are logged as texts, so "inf" is read back
  // as infinity.
  EXPECT_EQ(HUGE_VAL, typed->y);
  // The parsed message stays available by a dotted path, so a value that was refused as a field
  // can still be examined with its real type.
  const JsonValue *state = typed->message.find("payload.state");
  ASSERT_NE(nullptr, state);
  EXPECT_EQ(JsonValue::Kind::STRING, state->kind);

  auto escaped = parseDtuhidLine("1 1.1 rejected {\"messageType\":\"a\\\"b\\\\c\\u0001\"}");
  ASSERT_TRUE(escaped.has_value());
  // The escapes are decoded to six characters: a, a quote, b, a backslash, c and the byte 1.
  EXPECT_EQ("a\"b\\c\x01", escaped->messageType);
}

TEST(VirtualDTUHIDLog, MalformedLinesAreNotEntries) {
  // The lines each break the form somewhere: a missing part, a time that is not all digits, a peer
  // without digits on both sides of its dot, a doubled space, JSON that is not an object, or an
  // object that is broken or followed by more text.
  for (const char *line : {
           "",
           "123 45.6 handled",
           "123 45.6 handled ",
           "12x 45.6 handled {}",
           "123 456 handled {}",
           "123 .6 handled {}",
           "123 45. handled {}",
           "123  45.6 handled {}",
           "123 45.6 handled []",
           "123 45.6 handled \"text\"",
           "123 45.6 handled {\"a\":1} trailing",
           "123 45.6 handled {\"a\":\"unterminated}",
           "123 45.6 handled {\"a\":1,}",
           "123 45.6 handled {\"a\" 1}",
       }) {
    EXPECT_FALSE(parseDtuhidLine(line).has_value()) << line;
  }
  // A bad line is skipped without losing its neighbours, and the newline at the end adds no entry.
  auto log = parseDtuhidLog("1 2.3 probe {}\nnot a line\n4 5.6 handled {}\n");
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("probe", log[0].outcome);
  EXPECT_EQ(4u, log[1].nanoseconds);
}

}  // namespace
