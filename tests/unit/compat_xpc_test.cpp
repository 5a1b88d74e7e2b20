// The libxpc stand-in: its objects, and connections to an in-process
// service (xpc/virtual_service.h), as the CoreDevice transport uses them.

#include <xpc/virtual_service.h>
#include <xpc/xpc.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto HANG_GUARD = std::chrono::seconds(10);

uint64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

std::string describe(xpc_object_t o) {
  char *text = xpc_copy_description(o);
  std::string s = text;
  std::free(text);
  return s;
}

// What one side saw, with a wait for it to see more.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> items;

  void add(std::string item) {
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(std::move(item));
    changed.notify_all();
  }
  // The items once there are at least n (fails after the hang guard).
  std::vector<std::string> await(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    bool got = changed.wait_for(lock, HANG_GUARD, [&] { return items.size() >= n; });
    EXPECT_TRUE(got) << "saw " << items.size() << " of " << n;
    return items;
  }
  std::vector<std::string> now() {
    std::lock_guard<std::mutex> lock(mutex);
    return items;
  }
  // Waits until `item` was added (fails after the hang guard).
  void awaitItem(const std::string &item) {
    std::unique_lock<std::mutex> lock(mutex);
    bool got = changed.wait_for(lock, HANG_GUARD, [&] { return std::find(items.begin(), items.end(), item) != items.end(); });
    EXPECT_TRUE(got) << "no " << item;
  }
};

// A service that records each message its peers receive as "<peer> <n>"
// (or "<peer> empty" for one without the key "n"), and "<peer> end" for a
// peer's end, <peer> counting this service's peers from 1; it answers every message that
// wants a reply with {"answer": n}. Listeners live for the whole process:
// so do these.
struct Service {
  dispatch_queue_t queue = dispatch_queue_create("dev.glimra.test.service", DISPATCH_QUEUE_SERIAL);
  virtual_service_listener_t listener = nullptr;
  Record seen;
  std::vector<uint64_t> sentNs;  // guarded by seen.mutex
  std::mutex peersMutex;
  std::vector<xpc_connection_t> peers;  // held
  std::atomic<bool> stallEachPeer{false};
  std::atomic<int> slowMs{0};  // how long each message takes the service
  std::atomic<bool> acknowledge{false};  // answers with XPC's interruption in the reply's place

  static Service *make(bool stall = false) {
    auto *s = new Service;
    s->stallEachPeer = stall;
    s->listener = virtual_service_listener_create(s->queue, ^(xpc_connection_t peer) {
      xpc_retain(peer);
      uint64_t number;
      {
        std::lock_guard<std::mutex> lock(s->peersMutex);
        s->peers.push_back(peer);
        number = s->peers.size();
      }
      xpc_connection_set_event_handler(peer, ^(xpc_object_t event) {
        s->receive(peer, number, event);
      });
      xpc_connection_resume(peer);
      if (s->stallEachPeer) virtual_service_peer_stall(peer);
    });
    return s;
  }

  void receive(xpc_connection_t peer, uint64_t number, xpc_object_t event) {
    std::string who = std::to_string(number);
    EXPECT_STREQ("dev.glimra.test.service", dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
    if (xpc_get_type(event) == XPC_TYPE_ERROR) {
      EXPECT_EQ(event, XPC_ERROR_CONNECTION_INVALID);
      seen.add(who + " end");
      return;
    }
    ASSERT_EQ(XPC_TYPE_DICTIONARY, xpc_get_type(event));
    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
    xpc_object_t n = xpc_dictionary_get_value(event, "n");
    std::string text = n != nullptr ? std::to_string(xpc_uint64_get_value(n)) : "empty";
    if (acknowledge) {
      virtual_service_peer_reply_error(peer, event, XPC_ERROR_CONNECTION_INTERRUPTED);
    } else if (xpc_object_t reply = xpc_dictionary_create_reply(event)) {
      xpc_dictionary_set_uint64(reply, "answer", xpc_dictionary_get_uint64(event, "n"));
      xpc_connection_send_message(peer, reply);
      xpc_release(reply);
    }
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      sentNs.push_back(virtual_service_message_sent_ns(event));
    }
    seen.add(who + " " + text);
  }

  xpc_connection_t peer(std::size_t i) {
    std::lock_guard<std::mutex> lock(peersMutex);
    return i < peers.size() ? peers[i] : nullptr;
  }
};

xpc_object_t numbered(uint64_t n) {
  xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_uint64(m, "n", n);
  return m;
}

// A client connection to a service, its events recorded as "invalid",
// "interrupted" or a description, each with the label of the queue it ran
// on checked against the connection's own.
class Client {
 public:
  explicit Client(Service *service, bool sim2host = true) {
    uint32_t port = virtual_service_port_create(service->listener, 0);
    xpc_endpoint_t endpoint = xpc_endpoint_create_mach_port_4sim(port, 0, 0);
    EXPECT_NE(endpoint, nullptr);
    connection = xpc_connection_create_from_endpoint(endpoint);
    xpc_release(endpoint);
    EXPECT_NE(connection, nullptr);
    xpc_connection_set_target_queue(connection, queue);
    Record *r = &events;
    xpc_connection_set_event_handler(connection, ^(xpc_object_t event) {
      EXPECT_STREQ("dev.glimra.test.client", dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
      r->add(event == XPC_ERROR_CONNECTION_INVALID       ? "invalid"
             : event == XPC_ERROR_CONNECTION_INTERRUPTED ? "interrupted"
                                                         : describe(event));
    });
    if (sim2host) xpc_connection_enable_sim2host_4sim(connection);
  }
  // Cancels, and waits for the last event, which the handler records here.
  ~Client() {
    if (!resumed) xpc_connection_resume(connection);  // a suspended connection is never freed
    xpc_connection_cancel(connection);
    xpc_release(connection);
    events.awaitItem("invalid");
    dispatch_release(queue);
  }
  void resume() {
    resumed = true;
    xpc_connection_resume(connection);
  }
  void send(uint64_t n) {
    xpc_object_t m = numbered(n);
    xpc_connection_send_message(connection, m);
    xpc_release(m);
  }
  // Sends with a reply: the reply ("<n> answered <answer>", or "invalid" /
  // "interrupted")
  // goes to `replies`, on the queue given, which is checked.
  void sendWithReply(uint64_t n, Record *replies) {
    xpc_object_t m = numbered(n);
    dispatch_queue_t replyQueue = dispatch_queue_create("dev.glimra.test.reply", DISPATCH_QUEUE_SERIAL);
    xpc_connection_send_message_with_reply(connection, m, replyQueue, ^(xpc_object_t reply) {
      EXPECT_STREQ("dev.glimra.test.reply", dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
      replies->add(reply == XPC_ERROR_CONNECTION_INVALID       ? "invalid"
                   : reply == XPC_ERROR_CONNECTION_INTERRUPTED ? "interrupted"
                   : xpc_get_type(reply) == XPC_TYPE_DICTIONARY
                       ? std::to_string(n) + " answered " + std::to_string(xpc_dictionary_get_uint64(reply, "answer"))
                       : describe(reply));
    });
    dispatch_release(replyQueue);
    xpc_release(m);
  }
  // A barrier that records, when it runs, how many items the service had
  // seen by then ("barrier after <k>").
  void barrier(Service *service, Record *into) {
    xpc_connection_send_barrier(connection, ^{
      EXPECT_STREQ("dev.glimra.test.client", dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
      into->add("barrier after " + std::to_string(service->seen.now().size()));
    });
  }

  dispatch_queue_t queue = dispatch_queue_create("dev.glimra.test.client", DISPATCH_QUEUE_SERIAL);
  xpc_connection_t connection = nullptr;
  Record events;
  bool resumed = false;
};

// ----- Objects -----

TEST(CompatXPCObjects, ValuesKeepTheirTypeAndValueExactly) {
  xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_string(d, "s", "text with \"quotes\" and é");
  xpc_dictionary_set_bool(d, "t", true);
  xpc_dictionary_set_bool(d, "f", false);
  xpc_dictionary_set_uint64(d, "max", UINT64_MAX);
  xpc_dictionary_set_double(d, "tiny", 5e-324);
  xpc_dictionary_set_double(d, "negzero", -0.0);
  xpc_dictionary_set_double(d, "nan", std::nan(""));
  xpc_object_t inner = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_double(inner, "x", 0.1);
  xpc_dictionary_set_value(d, "inner", inner);
  xpc_release(inner);  // the dictionary holds its own reference

  EXPECT_EQ(8u, xpc_dictionary_get_count(d));
  EXPECT_STREQ("text with \"quotes\" and é", xpc_dictionary_get_string(d, "s"));
  EXPECT_TRUE(xpc_dictionary_get_bool(d, "t"));
  EXPECT_FALSE(xpc_dictionary_get_bool(d, "f"));
  EXPECT_EQ(UINT64_MAX, xpc_dictionary_get_uint64(d, "max"));
  EXPECT_EQ(5e-324, xpc_dictionary_get_double(d, "tiny"));
  EXPECT_TRUE(std::signbit(xpc_dictionary_get_double(d, "negzero")));
  EXPECT_TRUE(std::isnan(xpc_dictionary_get_double(d, "nan")));
  xpc_object_t got = xpc_dictionary_get_value(d, "inner");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(XPC_TYPE_DICTIONARY, xpc_get_type(got));
  EXPECT_EQ(0.1, xpc_dictionary_get_double(got, "x"));

  struct Case {
    const char *key;
    xpc_type_t type;
  };
  for (const Case &c : std::vector<Case>{{"s", XPC_TYPE_STRING},
                                         {"t", XPC_TYPE_BOOL},
                                         {"max", XPC_TYPE_UINT64},
                                         {"tiny", XPC_TYPE_DOUBLE},
                                         {"inner", XPC_TYPE_DICTIONARY}}) {
    EXPECT_EQ(c.type, xpc_get_type(xpc_dictionary_get_value(d, c.key))) << c.key;
  }
  xpc_release(d);
}

// A getter of the wrong type or a missing key reads as nothing, never as
// another value converted.
TEST(CompatXPCObjects, GettersOfAnotherTypeOrAMissingKeyReadAsNothing) {
  xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_string(d, "s", "1");
  xpc_dictionary_set_uint64(d, "u", 1);
  xpc_dictionary_set_double(d, "d", 1.0);
  xpc_dictionary_set_bool(d, "b", true);
  EXPECT_EQ(nullptr, xpc_dictionary_get_string(d, "u"));
  EXPECT_EQ(0u, xpc_dictionary_get_uint64(d, "s"));
  EXPECT_EQ(0u, xpc_dictionary_get_uint64(d, "d"));
  EXPECT_EQ(0u, xpc_dictionary_get_uint64(d, "b"));
  EXPECT_EQ(0.0, xpc_dictionary_get_double(d, "u"));
  EXPECT_FALSE(xpc_dictionary_get_bool(d, "u"));
  EXPECT_EQ(nullptr, xpc_dictionary_get_value(d, "missing"));
  EXPECT_EQ(nullptr, xpc_dictionary_get_string(d, "missing"));
  EXPECT_EQ(0u, xpc_dictionary_get_uint64(d, "missing"));
  xpc_release(d);
}

TEST(CompatXPCObjects, SettingAKeyAgainReplacesAndNullRemoves) {
  xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_uint64(d, "k", 1);
  xpc_dictionary_set_string(d, "k", "now a text");
  EXPECT_EQ(1u, xpc_dictionary_get_count(d));
  EXPECT_STREQ("now a text", xpc_dictionary_get_string(d, "k"));
  xpc_dictionary_set_value(d, "k", nullptr);
  EXPECT_EQ(0u, xpc_dictionary_get_count(d));
  EXPECT_EQ(nullptr, xpc_dictionary_get_value(d, "k"));
  xpc_release(d);
}

TEST(CompatXPCObjects, CreateTakesKeysAndValuesAndApplyVisitsUntilFalse) {
  xpc_object_t values[] = {xpc_uint64_create(2), xpc_string_create("a"), xpc_bool_create(true)};
  const char *keys[] = {"b", "a", "c"};
  xpc_object_t d = xpc_dictionary_create(keys, values, 3);
  for (xpc_object_t v : values) xpc_release(v);
  EXPECT_EQ(3u, xpc_dictionary_get_count(d));
  EXPECT_EQ(2u, xpc_dictionary_get_uint64(d, "b"));

  std::vector<std::string> visited;
  auto *list = &visited;
  EXPECT_TRUE(xpc_dictionary_apply(d, ^bool(const char *key, xpc_object_t) {
    list->push_back(key);
    return true;
  }));
  EXPECT_EQ(3u, visited.size());
  visited.clear();
  EXPECT_FALSE(xpc_dictionary_apply(d, ^bool(const char *key, xpc_object_t) {
    list->push_back(key);
    return false;
  }));
  EXPECT_EQ(1u, visited.size());
  xpc_release(d);
}

TEST(CompatXPCObjects, RetainKeepsAnObjectPastItsCreatorsRelease) {
  xpc_object_t s = xpc_string_create("kept");
  EXPECT_EQ(s, xpc_retain(s));
  xpc_release(s);
  EXPECT_STREQ("kept", xpc_string_get_string_ptr(s));
  EXPECT_EQ(XPC_TYPE_STRING, xpc_get_type(s));
  xpc_release(s);
}

TEST(CompatXPCObjects, TheErrorsAreProcessWideErrorDictionariesWithApplesTexts) {
  struct Case {
    xpc_object_t error;
    const char *description;
  };
  for (const Case &c : {Case{XPC_ERROR_CONNECTION_INVALID, "Connection invalid"},
                        Case{XPC_ERROR_CONNECTION_INTERRUPTED, "Connection interrupted"}}) {
    EXPECT_EQ(XPC_TYPE_ERROR, xpc_get_type(c.error));
    EXPECT_STREQ(c.description, xpc_dictionary_get_string(c.error, XPC_ERROR_KEY_DESCRIPTION));
    // Neither counted nor freed.
    for (int i = 0; i < 3; ++i) xpc_release(c.error);
    xpc_retain(c.error);
    EXPECT_STREQ(c.description, xpc_dictionary_get_string(c.error, XPC_ERROR_KEY_DESCRIPTION));
    EXPECT_NE(std::string::npos, describe(c.error).find(c.description));
  }
  EXPECT_STREQ("XPCErrorDescription", XPC_ERROR_KEY_DESCRIPTION);
}

TEST(CompatXPCObjects, DescriptionShowsKeysAndValues) {
  xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_string(d, "messageType", "IndigoDigitizerEvent");
  xpc_dictionary_set_uint64(d, "state", 2);
  xpc_dictionary_set_double(d, "x", 0.5);
  std::string text = describe(d);
  for (const char *part : {"messageType", "IndigoDigitizerEvent", "state", "2", "0.5"}) {
    EXPECT_NE(std::string::npos, text.find(part)) << text;
  }
  xpc_release(d);
}

// Only a message received with a reply handler waiting can be answered.
TEST(CompatXPCObjects, NoReplyToADictionaryThatWasNotReceived) {
  xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
  EXPECT_EQ(nullptr, xpc_dictionary_create_reply(d));
  EXPECT_EQ(nullptr, xpc_dictionary_create_reply(XPC_ERROR_CONNECTION_INVALID));
  xpc_release(d);
}

// ----- Ports and endpoints -----

TEST(CompatXPCPorts, AnEndpointConsumesItsPortAndFaultsFailWhereTheySay) {
  Service *service = Service::make();
  uint32_t port = virtual_service_port_create(service->listener, 0);
  EXPECT_NE(0u, port);
  EXPECT_NE(port, virtual_service_port_create(service->listener, 0)) << "each lookup its own port";
  // Garbage in the two extra arguments, as a caller that declared only one
  // would pass: no endpoint (and the port is not used up).
  EXPECT_EQ(nullptr, xpc_endpoint_create_mach_port_4sim(port, 1, 0));
  EXPECT_EQ(nullptr, xpc_endpoint_create_mach_port_4sim(port, 0, 7));
  xpc_endpoint_t endpoint = xpc_endpoint_create_mach_port_4sim(port, 0, 0);
  ASSERT_NE(nullptr, endpoint);
  EXPECT_EQ(XPC_TYPE_ENDPOINT, xpc_get_type(endpoint));
  EXPECT_EQ(nullptr, xpc_endpoint_create_mach_port_4sim(port, 0, 0)) << "the port was consumed";
  EXPECT_EQ(nullptr, xpc_endpoint_create_mach_port_4sim(0x7ffffff1, 0, 0)) << "a port nobody made";
  xpc_release(endpoint);

  EXPECT_EQ(nullptr, xpc_endpoint_create_mach_port_4sim(
                         virtual_service_port_create(service->listener, VIRTUAL_SERVICE_ENDPOINT_FAILS), 0, 0));
  xpc_endpoint_t failing =
      xpc_endpoint_create_mach_port_4sim(virtual_service_port_create(service->listener, VIRTUAL_SERVICE_CONNECTION_FAILS), 0, 0);
  ASSERT_NE(nullptr, failing);
  EXPECT_EQ(nullptr, xpc_connection_create_from_endpoint(failing));
  xpc_release(failing);
}

// ----- Connections -----

TEST(CompatXPCConnection, MessagesWaitForResumeAndArriveInOrderWithTheirSendTimes) {
  Service *service = Service::make();
  Client client(service);
  uint64_t before = nowNs();
  for (uint64_t n = 1; n <= 3; ++n) client.send(n);
  uint64_t sent = nowNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(service->seen.now().empty()) << "a suspended connection sends nothing";
  client.resume();
  EXPECT_EQ((std::vector<std::string>{"1 1", "1 2", "1 3"}), service->seen.await(3));
  std::lock_guard<std::mutex> lock(service->seen.mutex);
  ASSERT_EQ(3u, service->sentNs.size());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(service->sentNs[i], before);
    EXPECT_LE(service->sentNs[i], sent) << "stamped at the send call, not at delivery";
    if (i > 0) EXPECT_LE(service->sentNs[i - 1], service->sentNs[i]);
  }
}

TEST(CompatXPCConnection, ABarrierRunsOnTheTargetQueueOnceEarlierMessagesReachedThePeer) {
  Service *service = Service::make();
  service->slowMs = 20;  // so that a barrier that did not wait would see fewer
  Record barriers;
  Client client(service);
  client.barrier(service, &barriers);  // before anything was sent, and before resume
  client.send(1);
  client.send(2);
  client.barrier(service, &barriers);
  client.resume();
  client.send(3);
  client.barrier(service, &barriers);
  // Each barrier saw at least the messages sent before it.
  std::vector<std::string> got = barriers.await(3);
  ASSERT_EQ(3u, got.size());
  auto count = [](const std::string &line) { return std::stoul(line.substr(line.rfind(' ') + 1)); };
  EXPECT_GE(count(got[0]), 0u);
  EXPECT_GE(count(got[1]), 2u);
  EXPECT_GE(count(got[2]), 3u);
}

// What the peer receives is a copy made at the send call.
TEST(CompatXPCConnection, ThePeerGetsTheMessageAsItWasWhenSent) {
  Service *service = Service::make();
  Client client(service);
  client.resume();
  xpc_object_t m = numbered(7);
  xpc_connection_send_message(client.connection, m);
  xpc_dictionary_set_uint64(m, "n", 8);
  xpc_release(m);
  EXPECT_EQ(std::vector<std::string>{"1 7"}, service->seen.await(1));
}

TEST(CompatXPCConnection, AReplyReachesItsHandlerOnTheQueueGiven) {
  Service *service = Service::make();
  Record replies;
  Client client(service);
  client.sendWithReply(41, &replies);  // waits for resume like any message
  client.resume();
  client.sendWithReply(42, &replies);
  // Each on its own queue: in either order, each handler its own answer.
  std::vector<std::string> got = replies.await(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ((std::vector<std::string>{"41 answered 41", "42 answered 42"}), got);
}

// Apple's contract for cancel: the handler's last event is the error, once;
// later sends go nowhere; replies still due get the error; barriers still
// run; the peer gets what was sent before, then its end.
TEST(CompatXPCConnection, CancelEndsThePeerAfterWhatWasSentAndGivesInvalidOnce) {
  Service *service = Service::make(/*stall=*/true);  // so that a reply is still due at cancel
  Record replies, barriers;
  Client client(service);
  client.resume();
  client.send(1);
  client.sendWithReply(2, &replies);
  xpc_connection_cancel(client.connection);
  xpc_connection_cancel(client.connection);  // a second cancel changes nothing
  client.send(3);
  client.sendWithReply(4, &replies);
  client.barrier(service, &barriers);

  EXPECT_EQ((std::vector<std::string>{"invalid", "invalid"}), replies.await(2));
  EXPECT_EQ(1u, barriers.await(1).size());
  EXPECT_EQ((std::vector<std::string>{"1 1", "1 2", "1 end"}), service->seen.await(3));
  EXPECT_EQ(std::vector<std::string>{"invalid"}, client.events.await(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(std::vector<std::string>{"invalid"}, client.events.now());
  EXPECT_EQ(3u, service->seen.now().size()) << "nothing reaches the peer after cancel";
}

// A connection cancelled before it was ever resumed: resuming lets the
// cancel finish (so that the connection can be freed) and opens nothing.
TEST(CompatXPCConnection, ResumingACancelledConnectionOnlyFinishesTheCancel) {
  Service *service = Service::make();
  Record replies;
  Client client(service);
  client.send(1);
  client.sendWithReply(2, &replies);
  xpc_connection_cancel(client.connection);
  client.resume();
  EXPECT_EQ(std::vector<std::string>{"invalid"}, client.events.await(1));
  EXPECT_EQ(std::vector<std::string>{"invalid"}, replies.await(1));
  client.send(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(service->seen.now().empty());
}

// The peer sees every message of a connection that did not enable the
// sim-to-host path before resume, but never its content.
TEST(CompatXPCConnection, WithoutSimToHostBeforeResumeThePeerSeesEmptyMessages) {
  enum When { BEFORE_RESUME, AFTER_RESUME, NEVER };
  for (When when : {BEFORE_RESUME, AFTER_RESUME, NEVER}) {
    SCOPED_TRACE(when);
    Service *service = Service::make();
    Client client(service, when == BEFORE_RESUME);
    client.resume();
    if (when == AFTER_RESUME) xpc_connection_enable_sim2host_4sim(client.connection);
    client.send(5);
    EXPECT_EQ(std::vector<std::string>{when == BEFORE_RESUME ? "1 5" : "1 empty"}, service->seen.await(1));
  }
}

TEST(CompatXPCConnection, EachConnectionIsItsOwnPeerNumberedInOrder) {
  Service *service = Service::make();
  Client a(service), b(service);
  a.resume();
  b.resume();
  a.send(1);
  EXPECT_EQ(1u, service->seen.await(1).size());
  b.send(2);
  EXPECT_EQ((std::vector<std::string>{"1 1", "2 2"}), service->seen.await(2));
  ASSERT_NE(service->peer(1), nullptr);
  EXPECT_LT(virtual_service_peer_number(service->peer(0)), virtual_service_peer_number(service->peer(1)));
}

// A service that drops the connection: the client hears "interrupted", a
// reply still due too, and its next message reaches a new peer.
TEST(CompatXPCConnection, AnInterruptedClientReconnectsToANewPeerOnItsNextMessage) {
  Service *service = Service::make(/*stall=*/true);
  Record replies;
  Client client(service);
  client.resume();
  client.sendWithReply(1, &replies);
  // The service has the peer once its handler is set; the message waits (stalled).
  xpc_connection_t first = nullptr;
  for (auto start = std::chrono::steady_clock::now();
       (first = service->peer(0)) == nullptr && std::chrono::steady_clock::now() - start < HANG_GUARD;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(nullptr, first);
  virtual_service_peer_interrupt(first);
  EXPECT_EQ(std::vector<std::string>{"interrupted"}, client.events.await(1));
  EXPECT_EQ(std::vector<std::string>{"interrupted"}, replies.await(1));
  // The old peer gets what it was sent, then its end.
  EXPECT_EQ((std::vector<std::string>{"1 1", "1 end"}), service->seen.await(2));

  service->stallEachPeer = false;
  client.send(2);
  EXPECT_EQ((std::vector<std::string>{"1 1", "1 end", "2 2"}), service->seen.await(3)) << "a new peer";
  EXPECT_EQ(std::vector<std::string>{"interrupted"}, client.events.now()) << "the client itself stays open";
}

// An error in a reply's place, the connection left as it was: only that
// reply handler hears it, and the next message reaches the same peer.
TEST(CompatXPCConnection, AnErrorInAReplysPlaceLeavesTheConnection) {
  Service *service = Service::make();
  service->acknowledge = true;
  Record replies;
  Client client(service);
  client.resume();
  client.sendWithReply(1, &replies);
  EXPECT_EQ(std::vector<std::string>{"interrupted"}, replies.await(1));
  client.send(2);
  EXPECT_EQ((std::vector<std::string>{"1 1", "1 2"}), service->seen.await(2)) << "the same peer";
  EXPECT_TRUE(client.events.now().empty()) << "no event of the connection";
}

// A stalled peer takes nothing more, so barriers after the stall wait; when
// the client goes, what waited is delivered, then the end.
TEST(CompatXPCConnection, AStalledPeerHoldsMessagesAndBarriersUntilTheClientGoes) {
  Service *service = Service::make(/*stall=*/true);
  Record barriers;
  Client client(service);
  client.resume();
  client.send(1);
  client.barrier(service, &barriers);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(barriers.now().empty());
  EXPECT_TRUE(service->seen.now().empty());
  xpc_connection_cancel(client.connection);
  EXPECT_EQ((std::vector<std::string>{"1 1", "1 end"}), service->seen.await(2));
  EXPECT_EQ(1u, barriers.await(1).size()) << "and then the barrier runs";
}

// At exit, each peer still connected gets at once what it has not
// received, then its end, on the exiting thread. The child writes what its
// service saw to a file named by the parent.
TEST(CompatXPCExit, TheExitHandsEachPeerWhatItHasNotReceivedThenItsEnd) {
  // The child runs this test again up to the statement: it takes the
  // parent's file from the environment.
  std::string path;
  if (const char *inherited = std::getenv("GLIMRA_TEST_XPC_EXIT_FILE")) {
    path = inherited;
  } else {
    std::string dir = (std::filesystem::temp_directory_path() / "glimra-xpc-exit-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(dir.data()));
    path = dir + "/seen";
    setenv("GLIMRA_TEST_XPC_EXIT_FILE", path.c_str(), 1);
  }
  EXPECT_EXIT(
      {
        const char *file = std::getenv("GLIMRA_TEST_XPC_EXIT_FILE");
        dispatch_queue_t queue = dispatch_queue_create("dev.glimra.test.exit", DISPATCH_QUEUE_SERIAL);
        virtual_service_listener_t listener = virtual_service_listener_create(queue, ^(xpc_connection_t peer) {
          xpc_connection_set_event_handler(peer, ^(xpc_object_t event) {
            std::ofstream out(file, std::ios::app);
            if (event == XPC_ERROR_CONNECTION_INVALID) {
              out << "end\n";
            } else {
              out << xpc_dictionary_get_uint64(event, "n") << "\n";
            }
          });
          xpc_connection_resume(peer);
          virtual_service_peer_stall(peer);
        });
        xpc_endpoint_t endpoint = xpc_endpoint_create_mach_port_4sim(virtual_service_port_create(listener, 0), 0, 0);
        xpc_connection_t c = xpc_connection_create_from_endpoint(endpoint);
        xpc_connection_enable_sim2host_4sim(c);
        xpc_connection_set_event_handler(c, ^(xpc_object_t) {
        });
        xpc_connection_resume(c);
        for (uint64_t n = 1; n <= 3; ++n) {
          xpc_object_t m = numbered(n);
          xpc_connection_send_message(c, m);
          xpc_release(m);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("GLIMRA_TEST_XPC_EXIT_FILE");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ("1\n2\n3\nend\n", text.str());
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST(CompatXPCDeathTest, ResumingTwiceIsABugOfTheClient) {
  EXPECT_DEATH(
      {
        Service *service = Service::make();
        xpc_endpoint_t endpoint = xpc_endpoint_create_mach_port_4sim(virtual_service_port_create(service->listener, 0), 0, 0);
        xpc_connection_t c = xpc_connection_create_from_endpoint(endpoint);
        xpc_connection_set_event_handler(c, ^(xpc_object_t) {
        });
        xpc_connection_resume(c);
        xpc_connection_resume(c);
      },
      "BUG IN CLIENT OF LIBXPC: connection resumed twice");
}

}  // namespace
