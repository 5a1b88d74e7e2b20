// The libxpc subset on the dispatch stand-in: reference-counted objects,
// and connections between the tool and in-process services (see
// virtual_service.h).
//
// Every link between connections (client to peer, queued deliveries,
// replies due) is guarded by one lock, `graph`, which is never held while a
// handler runs. A peer's deliveries also hold its own `delivery` lock, so
// that the exit hook, which delivers what is left on the exiting thread,
// never overtakes a delivery in progress on the service's queue. Lock
// order: a peer's delivery lock, then the service's own locks, then graph.
//
// As in the dispatch stand-in, the shared state is leaked on purpose: the
// process may exit while a queue still runs a delivery.

#include <xpc/virtual_service.h>
#include <xpc/xpc.h>

#include <Block.h>
#include <time.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct _xpc_type_s {
  const char *name;
};

namespace glimra_xpc {

[[noreturn]] void clientBug(const char *what) {
  std::fprintf(stderr, "BUG IN CLIENT OF LIBXPC: %s\n", what);
  std::abort();
}

struct Object {
  explicit Object(xpc_type_t t, bool forever = false) : type(t), immortal(forever) {}
  virtual ~Object() = default;
  std::atomic<intptr_t> refs{1};
  const xpc_type_t type;
  const bool immortal;  // the error objects: never counted, never freed
  // Whether the last release may free it (see the connections).
  virtual bool mayFree() { return true; }
};

Object *object(xpc_object_t handle) { return static_cast<Object *>(handle); }

void retain(Object *o) {
  if (o != nullptr && !o->immortal) o->refs.fetch_add(1, std::memory_order_relaxed);
}

void release(Object *o) {
  if (o == nullptr || o->immortal) return;
  intptr_t before = o->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (before <= 0) clientBug("over-release of an object");
  if (before == 1 && o->mayFree()) delete o;
}

template <class T>
struct Value final : Object {
  Value(xpc_type_t t, T v) : Object(t), value(std::move(v)) {}
  T value;
};
using Bool = Value<bool>;
using Uint64 = Value<uint64_t>;
using Double = Value<double>;
using String = Value<std::string>;

uint64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

}  // namespace glimra_xpc

using namespace glimra_xpc;

// A dictionary, and also the two connection errors. A message as its peer
// receives it carries the time of the send call and, when the sender wants
// a reply, the number under which its reply handler waits.
struct _xpc_dictionary_s final : Object {
  _xpc_dictionary_s() : Object(XPC_TYPE_DICTIONARY) {}
  // An error for the whole process.
  explicit _xpc_dictionary_s(const char *description) : Object(XPC_TYPE_ERROR, true) {
    entries.emplace(_xpc_error_key_description, new String(XPC_TYPE_STRING, description));
  }
  // An error is never taken apart, not even at exit, when a late handler on
  // another thread may still read it.
  ~_xpc_dictionary_s() override {
    if (immortal) return;
    for (auto &entry : entries) release(entry.second);
    delete &entries;
  }
  std::map<std::string, Object *> &entries = *new std::map<std::string, Object *>;  // each holds a reference
  uint64_t sentNs = 0;
  uint64_t replyToken = 0;     // on a received message that wants a reply
  uint64_t answersToken = 0;   // on a reply made for such a message
};
using Dictionary = _xpc_dictionary_s;

namespace glimra_xpc {

Dictionary *dictionary(xpc_object_t handle) {
  Object *o = object(handle);
  if (o == nullptr || (o->type != XPC_TYPE_DICTIONARY && o->type != XPC_TYPE_ERROR)) return nullptr;
  return static_cast<Dictionary *>(o);
}

template <class T>
T *valueOf(xpc_object_t handle, xpc_type_t type) {
  Object *o = object(handle);
  return o != nullptr && o->type == type ? static_cast<T *>(o) : nullptr;
}

// What the peer receives: every value copied, so that the sender may change
// or free its message at once.
Object *deepCopy(Object *o) {
  if (o->type == XPC_TYPE_DICTIONARY) {
    auto *copy = new Dictionary;
    for (auto &[key, value] : static_cast<Dictionary *>(o)->entries) copy->entries.emplace(key, deepCopy(value));
    return copy;
  }
  if (o->type == XPC_TYPE_STRING) return new String(XPC_TYPE_STRING, static_cast<String *>(o)->value);
  if (o->type == XPC_TYPE_BOOL) return new Bool(XPC_TYPE_BOOL, static_cast<Bool *>(o)->value);
  if (o->type == XPC_TYPE_UINT64) return new Uint64(XPC_TYPE_UINT64, static_cast<Uint64 *>(o)->value);
  if (o->type == XPC_TYPE_DOUBLE) return new Double(XPC_TYPE_DOUBLE, static_cast<Double *>(o)->value);
  clientBug("only dictionaries, strings, booleans, uint64 and doubles can be sent");
}

void describe(Object *o, std::string &out) {
  char number[64];
  if (o == nullptr) {
    out += "(null)";
  } else if (o->type == XPC_TYPE_DICTIONARY || o->type == XPC_TYPE_ERROR) {
    out += o->type == XPC_TYPE_ERROR ? "<error: { " : "<dictionary: { ";
    for (auto &[key, value] : static_cast<Dictionary *>(o)->entries) {
      out += key + " = ";
      describe(value, out);
      out += "; ";
    }
    out += "}>";
  } else if (o->type == XPC_TYPE_STRING) {
    out += "\"" + static_cast<String *>(o)->value + "\"";
  } else if (o->type == XPC_TYPE_BOOL) {
    out += static_cast<Bool *>(o)->value ? "<bool: true>" : "<bool: false>";
  } else if (o->type == XPC_TYPE_UINT64) {
    std::snprintf(number, sizeof number, "<uint64: %" PRIu64 ">", static_cast<Uint64 *>(o)->value);
    out += number;
  } else if (o->type == XPC_TYPE_DOUBLE) {
    std::snprintf(number, sizeof number, "<double: %.17g>", static_cast<Double *>(o)->value);
    out += number;
  } else {
    out += "<";
    out += o->type->name;
    out += ">";
  }
}

struct Listener;

}  // namespace glimra_xpc

struct _virtual_service_listener_s {
  dispatch_queue_t queue;
  virtual_service_peer_handler_t handler;
};

struct _xpc_endpoint_s final : Object {
  _xpc_endpoint_s(virtual_service_listener_t l, uint32_t f) : Object(XPC_TYPE_ENDPOINT), listener(l), faults(f) {}
  virtual_service_listener_t listener;
  uint32_t faults;
};

namespace glimra_xpc {

// What waits in a peer's inbox: a message for its handler, a client's
// barrier (run on the client's queue once it comes up), or the end.
struct Delivery {
  enum Kind { MESSAGE, BARRIER, END } kind;
  Object *message = nullptr;             // MESSAGE: held
  dispatch_block_t barrier = nullptr;    // BARRIER: copied
  dispatch_queue_t barrierQueue = nullptr;  // BARRIER: held
};

// A client's message before resume.
struct Outgoing {
  Object *message = nullptr;             // the copy to deliver, held; null for a barrier
  dispatch_block_t barrier = nullptr;
};

struct ReplyDue {
  xpc_handler_t handler;   // copied
  dispatch_queue_t queue;  // held
};

std::mutex &graph() {
  static auto *m = new std::mutex;
  return *m;
}

}  // namespace glimra_xpc

// Both ends: a client made from an endpoint, and the peer that the service
// sees for it. The stand-in holds a reference to a client from its resume
// until its last event (the error after cancel), and to a peer from its
// creation until its end is delivered, as Apple's runtime keeps an active
// connection alive until it is cancelled.
struct _xpc_connection_s final : Object {
  _xpc_connection_s(bool isPeer, virtual_service_listener_t l) : Object(XPC_TYPE_CONNECTION), peerSide(isPeer), listener(l) {}

  // Apple's runtime never frees a connection that is still suspended (never
  // resumed): its memory stays lost, which the leak check reports.
  bool mayFree() override { return resumed.load(); }

  ~_xpc_connection_s() override {
    if (handler != nullptr) Block_release(handler);
    if (target != nullptr) dispatch_release(target);
    for (auto &o : outbox) {
      release(o.message);
      if (o.barrier != nullptr) Block_release(o.barrier);
    }
  }

  const bool peerSide;
  virtual_service_listener_t listener;
  dispatch_queue_t target = nullptr;  // held
  xpc_handler_t handler = nullptr;    // copied
  std::atomic<bool> resumed{false};
  bool cancelled = false;  // the client side's cancel
  bool finished = false;   // its last event is queued: nothing more reaches its handler

  // Client side.
  bool sim2host = false;
  std::deque<Outgoing> outbox;  // sent while suspended
  _xpc_connection_s *peer = nullptr;  // held
  uint64_t nextToken = 1;
  std::map<uint64_t, ReplyDue> replies;

  // Peer side.
  _xpc_connection_s *client = nullptr;  // held until its end is delivered
  uint64_t number = 0;
  bool announced = false;  // the listener's handler has it (or is getting it)
  bool stalled = false;
  bool draining = false;   // a drain of the inbox is queued or running
  std::deque<Delivery> inbox;
  std::mutex delivery;
};
using Connection = _xpc_connection_s;

namespace glimra_xpc {

Connection *connection(xpc_connection_t handle) {
  if (handle == nullptr || static_cast<Object *>(handle)->type != XPC_TYPE_CONNECTION) clientBug("not a connection");
  return handle;
}

struct Registry {
  uint32_t nextPort = 0x1103;  // any non-zero value; odd like a Mach name
  std::map<uint32_t, std::pair<virtual_service_listener_t, uint32_t>> ports;
  uint64_t peersMade = 0;
  std::set<Connection *> livePeers;  // until their end is delivered
  std::vector<virtual_service_listener_t> listeners;  // for ever
};
Registry &registry() {
  static auto *r = new Registry;
  return *r;
}

// Schedules `block` on `queue` (copied and released by dispatch).
void post(dispatch_queue_t queue, dispatch_block_t block) { dispatch_async(queue, block); }

// Schedules a copied block and gives up the caller's reference to it there,
// on the queue's thread, so that no two threads release it at once.
void postOwned(dispatch_queue_t queue, dispatch_block_t owned) {
  post(queue, ^{
    owned();
    Block_release(owned);
  });
}

// The client's queue for its events, made at resume when none was set.
dispatch_queue_t targetOf(Connection *c) {
  if (c->target == nullptr) c->target = dispatch_queue_create("dev.glimra.xpc.connection", DISPATCH_QUEUE_SERIAL);
  return c->target;
}

void deliverAll(Connection *peer, bool closing);

// Under graph: makes sure a drain of the peer's inbox is coming, once the
// service has resumed it.
void scheduleDrain(Connection *peer) {
  if (!peer->resumed || peer->draining || peer->inbox.empty()) return;
  peer->draining = true;
  retain(peer);
  post(targetOf(peer), ^{
    deliverAll(peer, false);
    release(peer);
  });
}

void announce(Connection *peer) {
  virtual_service_listener_t listener = peer->listener;
  listener->handler(peer);
}

// Under graph: the peer for the client's next delivery, made on demand.
Connection *peerFor(Connection *client) {
  if (client->peer != nullptr) return client->peer;
  Registry &r = registry();
  auto *peer = new Connection(true, client->listener);  // the stand-in's reference
  peer->number = ++r.peersMade;
  peer->target = client->listener->queue;
  dispatch_retain(peer->target);
  peer->client = client;
  retain(client);
  retain(peer);
  client->peer = peer;
  r.livePeers.insert(peer);
  retain(peer);
  post(client->listener->queue, ^{
    {
      std::lock_guard<std::mutex> delivering(peer->delivery);
      bool first;
      {
        std::lock_guard<std::mutex> lock(graph());
        first = !peer->announced;
        peer->announced = true;
      }
      if (first) announce(peer);
    }
    release(peer);
  });
  return peer;
}

// Under graph: hands a message (held) or a barrier to the client's peer.
void handOver(Connection *client, Object *message, dispatch_block_t barrier) {
  if (message == nullptr && client->peer == nullptr) {
    // Nothing was sent that the barrier would wait for.
    postOwned(targetOf(client), barrier);
    return;
  }
  Connection *peer = peerFor(client);
  Delivery d{message != nullptr ? Delivery::MESSAGE : Delivery::BARRIER};
  d.message = message;
  d.barrier = barrier;
  if (barrier != nullptr) {
    d.barrierQueue = targetOf(client);
    dispatch_retain(d.barrierQueue);
  }
  peer->inbox.push_back(d);
  scheduleDrain(peer);
}

// Under graph: the peer's end goes behind what it was sent, and the links
// between the two ends are cut (the peer keeps its client until the end is
// delivered, for replies sent before it).
void endPeer(Connection *peer) {
  if (peer->client != nullptr && peer->client->peer == peer) {
    peer->client->peer = nullptr;
    release(peer);
  }
  for (auto &d : peer->inbox) {
    if (d.kind == Delivery::END) return;
  }
  peer->inbox.push_back(Delivery{Delivery::END});
  peer->stalled = false;
  scheduleDrain(peer);
}

// Under graph: every reply due gets `error` on its queue.
void failReplies(Connection *client, xpc_object_t error) {
  for (auto &[token, due] : client->replies) {
    xpc_handler_t handler = due.handler;
    dispatch_queue_t queue = due.queue;
    post(queue, ^{
      handler(error);
      Block_release(handler);
    });
    dispatch_release(queue);
  }
  client->replies.clear();
}

// Under graph: an event for the client's handler, on its queue. The last
// one (the error after cancel) also gives up the handler and the stand-in's
// reference.
void postEvent(Connection *c, xpc_object_t event, bool last) {
  if (c->finished) return;
  if (last) c->finished = true;
  xpc_handler_t handler = c->handler;
  if (last) c->handler = nullptr;
  post(targetOf(c), ^{
    if (handler != nullptr) handler(event);
    if (last) {
      if (handler != nullptr) Block_release(handler);
      release(c);
    }
  });
}

// Under graph: the end of a cancelled client that was resumed.
void finishCancel(Connection *c) {
  if (c->peer != nullptr) endPeer(c->peer);
  failReplies(c, XPC_ERROR_CONNECTION_INVALID);
  postEvent(c, XPC_ERROR_CONNECTION_INVALID, true);
}

// Runs one delivery; with the peer's delivery lock, without graph.
void run(Connection *peer, Delivery &d, bool closing) {
  xpc_handler_t handler;
  {
    std::lock_guard<std::mutex> lock(graph());
    handler = peer->handler;
  }
  switch (d.kind) {
    case Delivery::MESSAGE:
      if (handler != nullptr) handler(d.message);
      release(d.message);
      break;
    case Delivery::BARRIER:
      if (closing) {
        Block_release(d.barrier);
      } else {
        postOwned(d.barrierQueue, d.barrier);
      }
      dispatch_release(d.barrierQueue);
      break;
    case Delivery::END: {
      if (handler != nullptr) handler(XPC_ERROR_CONNECTION_INVALID);
      Connection *client;
      {
        std::lock_guard<std::mutex> lock(graph());
        peer->finished = true;
        peer->handler = nullptr;
        client = std::exchange(peer->client, nullptr);
        registry().livePeers.erase(peer);
      }
      if (handler != nullptr) Block_release(handler);
      release(client);
      release(peer);  // the stand-in's reference
      break;
    }
  }
}

// Delivers the peer's inbox in order, until it is empty, held by a stall or
// ended.
// `closing`: the process is exiting, so stalls no longer hold and barriers
// have nobody left to run for.
void deliverAll(Connection *peer, bool closing) {
  std::lock_guard<std::mutex> delivering(peer->delivery);
  for (;;) {
    Delivery d;
    {
      std::lock_guard<std::mutex> lock(graph());
      // A barrier at the front has nothing undelivered before it: it runs
      // even while the peer is stalled.
      bool held = peer->stalled && !closing && !peer->inbox.empty() && peer->inbox.front().kind != Delivery::BARRIER;
      if (peer->finished || peer->inbox.empty() || held) {
        peer->draining = false;
        return;
      }
      d = peer->inbox.front();
      peer->inbox.pop_front();
    }
    run(peer, d, closing);
  }
}

// The process's exit ends every peer still connected, at once.
void disconnectAll() {
  std::vector<Connection *> peers;
  {
    std::lock_guard<std::mutex> lock(graph());
    for (Connection *peer : registry().livePeers) {
      retain(peer);
      peers.push_back(peer);
    }
  }
  for (Connection *peer : peers) {
    bool first;
    {
      std::lock_guard<std::mutex> delivering(peer->delivery);
      {
        std::lock_guard<std::mutex> lock(graph());
        first = !peer->announced;
        peer->announced = true;
        if (!peer->finished) endPeer(peer);
      }
      if (first) announce(peer);
    }
    deliverAll(peer, true);
    release(peer);
  }
}

[[gnu::constructor]] void registerExitHook() { std::atexit(disconnectAll); }

}  // namespace glimra_xpc

extern "C" {

const struct _xpc_type_s _xpc_type_dictionary{"dictionary"};
const struct _xpc_type_s _xpc_type_error{"error"};
const struct _xpc_type_s _xpc_type_connection{"connection"};
const struct _xpc_type_s _xpc_type_endpoint{"endpoint"};
const struct _xpc_type_s _xpc_type_string{"string"};
const struct _xpc_type_s _xpc_type_bool{"bool"};
const struct _xpc_type_s _xpc_type_uint64{"uint64"};
const struct _xpc_type_s _xpc_type_double{"double"};
const char *const _xpc_error_key_description = "XPCErrorDescription";
// Apple's texts for the two errors.
const struct _xpc_dictionary_s _xpc_error_connection_interrupted("Connection interrupted");
const struct _xpc_dictionary_s _xpc_error_connection_invalid("Connection invalid");

xpc_type_t xpc_get_type(xpc_object_t o) { return object(o)->type; }

xpc_object_t xpc_retain(xpc_object_t o) {
  retain(object(o));
  return o;
}

void xpc_release(xpc_object_t o) { release(object(o)); }

char *xpc_copy_description(xpc_object_t o) {
  std::string text;
  describe(object(o), text);
  return strdup(text.c_str());
}

xpc_object_t xpc_bool_create(bool value) { return new Bool(XPC_TYPE_BOOL, value); }
bool xpc_bool_get_value(xpc_object_t o) {
  auto *v = valueOf<Bool>(o, XPC_TYPE_BOOL);
  return v != nullptr && v->value;
}
xpc_object_t xpc_uint64_create(uint64_t value) { return new Uint64(XPC_TYPE_UINT64, value); }
uint64_t xpc_uint64_get_value(xpc_object_t o) {
  auto *v = valueOf<Uint64>(o, XPC_TYPE_UINT64);
  return v != nullptr ? v->value : 0;
}
xpc_object_t xpc_double_create(double value) { return new Double(XPC_TYPE_DOUBLE, value); }
double xpc_double_get_value(xpc_object_t o) {
  auto *v = valueOf<Double>(o, XPC_TYPE_DOUBLE);
  return v != nullptr ? v->value : NAN;
}
xpc_object_t xpc_string_create(const char *s) { return new String(XPC_TYPE_STRING, s); }
const char *xpc_string_get_string_ptr(xpc_object_t o) {
  auto *v = valueOf<String>(o, XPC_TYPE_STRING);
  return v != nullptr ? v->value.c_str() : nullptr;
}

xpc_object_t xpc_dictionary_create(const char *const *keys, const xpc_object_t *values, size_t count) {
  auto *d = new Dictionary;
  for (size_t i = 0; i < count; ++i) xpc_dictionary_set_value(d, keys[i], values[i]);
  return d;
}

// Only for a received message whose sender waits for a reply.
xpc_object_t xpc_dictionary_create_reply(xpc_object_t original) {
  Dictionary *d = dictionary(original);
  if (d == nullptr || d->replyToken == 0) return nullptr;
  auto *reply = new Dictionary;
  reply->answersToken = d->replyToken;
  return reply;
}

void xpc_dictionary_set_value(xpc_object_t xdict, const char *key, xpc_object_t value) {
  Dictionary *d = dictionary(xdict);
  if (d == nullptr || d->immortal) clientBug("not a dictionary");
  if (value != nullptr && object(value) == d) clientBug("a dictionary cannot hold itself");
  retain(object(value));
  auto found = d->entries.find(key);
  if (found != d->entries.end()) {
    release(found->second);
    d->entries.erase(found);
  }
  if (value != nullptr) d->entries.emplace(key, object(value));
}

// Each set of a new value: made, stored (with the dictionary's reference),
// and the maker's reference given up.
static void setNew(xpc_object_t d, const char *key, xpc_object_t value) {
  xpc_dictionary_set_value(d, key, value);
  xpc_release(value);
}
void xpc_dictionary_set_string(xpc_object_t d, const char *key, const char *s) { setNew(d, key, xpc_string_create(s)); }
void xpc_dictionary_set_bool(xpc_object_t d, const char *key, bool v) { setNew(d, key, xpc_bool_create(v)); }
void xpc_dictionary_set_uint64(xpc_object_t d, const char *key, uint64_t v) { setNew(d, key, xpc_uint64_create(v)); }
void xpc_dictionary_set_double(xpc_object_t d, const char *key, double v) { setNew(d, key, xpc_double_create(v)); }

xpc_object_t xpc_dictionary_get_value(xpc_object_t xdict, const char *key) {
  Dictionary *d = dictionary(xdict);
  if (d == nullptr) return nullptr;
  auto found = d->entries.find(key);
  return found != d->entries.end() ? found->second : nullptr;
}
const char *xpc_dictionary_get_string(xpc_object_t d, const char *key) {
  return xpc_string_get_string_ptr(xpc_dictionary_get_value(d, key));
}
bool xpc_dictionary_get_bool(xpc_object_t d, const char *key) { return xpc_bool_get_value(xpc_dictionary_get_value(d, key)); }
uint64_t xpc_dictionary_get_uint64(xpc_object_t d, const char *key) {
  return xpc_uint64_get_value(xpc_dictionary_get_value(d, key));
}
// 0 for a missing key or another type (the plain getter's NaN is for a
// value that is not a double at all).
double xpc_dictionary_get_double(xpc_object_t d, const char *key) {
  xpc_object_t v = xpc_dictionary_get_value(d, key);
  return v != nullptr && object(v)->type == XPC_TYPE_DOUBLE ? xpc_double_get_value(v) : 0.0;
}
size_t xpc_dictionary_get_count(xpc_object_t xdict) {
  Dictionary *d = dictionary(xdict);
  return d != nullptr ? d->entries.size() : 0;
}
bool xpc_dictionary_apply(xpc_object_t xdict, xpc_dictionary_applier_t applier) {
  Dictionary *d = dictionary(xdict);
  if (d == nullptr) return true;
  for (auto &[key, value] : d->entries) {
    if (!applier(key.c_str(), value)) return false;
  }
  return true;
}

xpc_endpoint_t xpc_endpoint_create_mach_port_4sim(uint32_t port, uint64_t a, uint64_t b) {
  if (a != 0 || b != 0) return nullptr;  // a caller that declared fewer arguments passes garbage here
  std::lock_guard<std::mutex> lock(graph());
  auto &ports = registry().ports;
  auto found = ports.find(port);
  if (found == ports.end()) return nullptr;
  auto [listener, faults] = found->second;
  ports.erase(found);
  if (faults & VIRTUAL_SERVICE_ENDPOINT_FAILS) return nullptr;
  return new _xpc_endpoint_s(listener, faults);
}

xpc_connection_t xpc_connection_create_from_endpoint(xpc_endpoint_t endpoint) {
  if (endpoint == nullptr || endpoint->type != XPC_TYPE_ENDPOINT) clientBug("not an endpoint");
  if (endpoint->faults & VIRTUAL_SERVICE_CONNECTION_FAILS) return nullptr;
  return new Connection(false, endpoint->listener);
}

void xpc_connection_enable_sim2host_4sim(xpc_connection_t handle) {
  Connection *c = connection(handle);
  std::lock_guard<std::mutex> lock(graph());
  if (!c->resumed && !c->peerSide) c->sim2host = true;  // after resume it comes too late
}

void xpc_connection_set_target_queue(xpc_connection_t handle, dispatch_queue_t queue) {
  Connection *c = connection(handle);
  std::lock_guard<std::mutex> lock(graph());
  if (queue != nullptr) dispatch_retain(queue);
  if (c->target != nullptr) dispatch_release(c->target);
  c->target = queue;
}

void xpc_connection_set_event_handler(xpc_connection_t handle, xpc_handler_t handler) {
  Connection *c = connection(handle);
  xpc_handler_t copy = nullptr;
  if (handler != nullptr) copy = Block_copy(handler);
  xpc_handler_t old;
  {
    std::lock_guard<std::mutex> lock(graph());
    if (c->finished) {
      old = copy;  // nothing will ever call it
    } else {
      old = c->handler;
      c->handler = copy;
    }
  }
  if (old != nullptr) Block_release(old);
}

void xpc_connection_resume(xpc_connection_t handle) {
  Connection *c = connection(handle);
  std::lock_guard<std::mutex> lock(graph());
  if (c->resumed) clientBug("connection resumed twice");
  c->resumed = true;
  targetOf(c);
  if (c->peerSide) {
    scheduleDrain(c);
    return;
  }
  retain(c);  // until its last event
  if (c->cancelled) {
    // Resuming lets the cancel finish; nothing is sent.
    for (auto &o : c->outbox) {
      release(o.message);
      if (o.barrier != nullptr) postOwned(targetOf(c), o.barrier);
    }
    c->outbox.clear();
    finishCancel(c);
    return;
  }
  for (auto &o : c->outbox) handOver(c, o.message, o.barrier);
  c->outbox.clear();
}

// Stamped at the call, before anything can delay it.
static void send(Connection *c, xpc_object_t message, dispatch_queue_t replyq, xpc_handler_t handler) {
  uint64_t sentNs = monotonicNs();
  Dictionary *d = dictionary(message);
  if (d == nullptr || d->immortal) clientBug("a message must be a dictionary");
  std::lock_guard<std::mutex> lock(graph());
  if (c->peerSide) {
    // A service's reply goes to the handler waiting for it, if any still is.
    Connection *client = c->client;
    if (d->answersToken == 0 || client == nullptr) return;
    auto due = client->replies.find(d->answersToken);
    if (due == client->replies.end()) return;
    xpc_handler_t replyHandler = due->second.handler;
    dispatch_queue_t queue = due->second.queue;
    client->replies.erase(due);
    Object *reply = deepCopy(d);
    post(queue, ^{
      replyHandler(reply);
      Block_release(replyHandler);
      release(reply);
    });
    dispatch_release(queue);
    return;
  }
  if (c->cancelled) {
    if (handler != nullptr) {
      xpc_handler_t h = Block_copy(handler);
      post(replyq != nullptr ? replyq : targetOf(c), ^{
        h(XPC_ERROR_CONNECTION_INVALID);
        Block_release(h);
      });
    }
    return;
  }
  // Without sim-to-host the peer sees that a message came, but no content.
  auto *copy = c->sim2host ? static_cast<Dictionary *>(deepCopy(d)) : new Dictionary;
  copy->sentNs = sentNs;
  if (handler != nullptr) {
    copy->replyToken = c->nextToken++;
    dispatch_queue_t queue = replyq != nullptr ? replyq : targetOf(c);
    dispatch_retain(queue);
    c->replies.emplace(copy->replyToken, ReplyDue{Block_copy(handler), queue});
  }
  if (!c->resumed) {
    c->outbox.push_back(Outgoing{copy, nullptr});
  } else {
    handOver(c, copy, nullptr);
  }
}

void xpc_connection_send_message(xpc_connection_t handle, xpc_object_t message) {
  send(connection(handle), message, nullptr, nullptr);
}

void xpc_connection_send_message_with_reply(xpc_connection_t handle, xpc_object_t message, dispatch_queue_t replyq,
                                            xpc_handler_t handler) {
  if (handler == nullptr) clientBug("a reply handler is required");
  send(connection(handle), message, replyq, handler);
}

// The barrier runs on the connection's queue once every message sent before
// it has reached the peer's handler; on a cancelled connection, at once.
void xpc_connection_send_barrier(xpc_connection_t handle, dispatch_block_t barrier) {
  Connection *c = connection(handle);
  dispatch_block_t copy = Block_copy(barrier);
  std::lock_guard<std::mutex> lock(graph());
  if (c->peerSide || c->cancelled) {
    postOwned(targetOf(c), copy);
  } else if (!c->resumed) {
    c->outbox.push_back(Outgoing{nullptr, copy});
  } else {
    handOver(c, nullptr, copy);
  }
}

// The client's cancel: what it sent still reaches the peer, then the peer's
// end; replies still due get the error, and the client's handler gets it
// once, last (for a connection never resumed, when it is resumed).
void xpc_connection_cancel(xpc_connection_t handle) {
  Connection *c = connection(handle);
  if (c->peerSide) return;
  std::lock_guard<std::mutex> lock(graph());
  if (c->cancelled) return;
  c->cancelled = true;
  if (c->resumed) finishCancel(c);
}

virtual_service_listener_t virtual_service_listener_create(dispatch_queue_t queue, virtual_service_peer_handler_t handler) {
  dispatch_retain(queue);
  auto *listener = new _virtual_service_listener_s{queue, Block_copy(handler)};
  std::lock_guard<std::mutex> lock(graph());
  registry().listeners.push_back(listener);
  return listener;
}

uint32_t virtual_service_port_create(virtual_service_listener_t listener, uint32_t faults) {
  std::lock_guard<std::mutex> lock(graph());
  Registry &r = registry();
  uint32_t port = r.nextPort;
  r.nextPort += 2;
  r.ports.emplace(port, std::pair{listener, faults});
  return port;
}

uint64_t virtual_service_message_sent_ns(xpc_object_t message) {
  Dictionary *d = dictionary(message);
  return d != nullptr ? d->sentNs : 0;
}

uint64_t virtual_service_peer_number(xpc_connection_t peer) { return connection(peer)->number; }

void virtual_service_peer_interrupt(xpc_connection_t handle) {
  Connection *peer = connection(handle);
  std::lock_guard<std::mutex> lock(graph());
  Connection *client = peer->client;
  if (!peer->peerSide || peer->finished || client == nullptr || client->peer != peer) return;
  endPeer(peer);
  // The connection's own event first, then the replies still due: a reply
  // handler that looks at what the connection reported finds it there.
  postEvent(client, XPC_ERROR_CONNECTION_INTERRUPTED, false);
  failReplies(client, XPC_ERROR_CONNECTION_INTERRUPTED);
}

void virtual_service_peer_reply_error(xpc_connection_t handle, xpc_object_t message, xpc_object_t error) {
  Connection *peer = connection(handle);
  Dictionary *d = dictionary(message);
  if (error != XPC_ERROR_CONNECTION_INTERRUPTED && error != XPC_ERROR_CONNECTION_INVALID) {
    clientBug("only a connection error goes in a reply's place");
  }
  std::lock_guard<std::mutex> lock(graph());
  Connection *client = peer->client;
  if (!peer->peerSide || d == nullptr || d->replyToken == 0 || client == nullptr) return;
  auto due = client->replies.find(d->replyToken);
  if (due == client->replies.end()) return;
  xpc_handler_t replyHandler = due->second.handler;
  dispatch_queue_t queue = due->second.queue;
  client->replies.erase(due);
  post(queue, ^{
    replyHandler(error);
    Block_release(replyHandler);
  });
  dispatch_release(queue);
}

void virtual_service_peer_stall(xpc_connection_t handle) {
  Connection *peer = connection(handle);
  std::lock_guard<std::mutex> lock(graph());
  if (!peer->peerSide) return;
  bool ended = false;
  for (auto &d : peer->inbox) ended = ended || d.kind == Delivery::END;
  if (!ended) peer->stalled = true;
}

}  // extern "C"
