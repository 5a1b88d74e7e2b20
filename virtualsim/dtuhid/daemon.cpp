// The virtual guest HID daemon (dtuhid_daemon.h) on the libxpc stand-in's
// service side. Its state is never freed: a peer's handler may still run on
// the exiting thread (the stand-in's exit hook), and timers still queued for
// a peer that went find it there, marked gone.

#include "virtualsim/dtuhid_daemon.h"

#include <dispatch/dispatch.h>
#include <xpc/virtual_service.h>
#include <xpc/xpc.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char *KEYBOARD = "IndigoKeyboardButtonEvent";
constexpr const char *DIGITIZER = "IndigoDigitizerEvent";

// ----- The message as the log's JSON: compact, keys sorted. -----

void appendString(const char *s, std::string &out) {
  out += '"';
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(s); *c != 0; ++c) {
    if (*c == '"' || *c == '\\') {
      out += '\\';
      out += char(*c);
    } else if (*c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(*c));
      out += escaped;
    } else {
      out += char(*c);
    }
  }
  out += '"';
}

// %.17g gives back the same double when read; a "." or an exponent keeps it
// a double for the reader. JSON has no NaN or infinity: they are texts.
void appendDouble(double v, std::string &out) {
  if (std::isnan(v)) {
    out += "\"nan\"";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "\"inf\"" : "\"-inf\"";
    return;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  out += text;
  // 1.0 prints as "1" and becomes "1.0", while 1e+300 already has its exponent.
  if (std::string_view(text).find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Nested dictionaries recurse. Types without a branch here, such as arrays or int64, are written
// as null, so the log does not show what they held.
void appendJson(xpc_object_t o, std::string &out) {
  xpc_type_t type = xpc_get_type(o);
  if (type == XPC_TYPE_DICTIONARY) {
    std::vector<std::pair<std::string, xpc_object_t>> entries;
    // A block captures locals as const copies, so it reaches the vector through a pointer.
    auto *list = &entries;
    xpc_dictionary_apply(o, ^bool(const char *key, xpc_object_t value) {
      list->emplace_back(key, value);
      return true;
    });
    // Sorting makes the text independent of the order in which the dictionary hands out its keys.
    std::sort(entries.begin(), entries.end(), [](auto &a, auto &b) { return a.first < b.first; });
    out += '{';
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ',';
      appendString(entries[i].first.c_str(), out);
      out += ':';
      appendJson(entries[i].second, out);
    }
    out += '}';
  } else if (type == XPC_TYPE_STRING) {
    appendString(xpc_string_get_string_ptr(o), out);
  } else if (type == XPC_TYPE_BOOL) {
    out += xpc_bool_get_value(o) ? "true" : "false";
  } else if (type == XPC_TYPE_UINT64) {
    out += std::to_string(xpc_uint64_get_value(o));
  } else if (type == XPC_TYPE_DOUBLE) {
    appendDouble(xpc_double_get_value(o), out);
  } else {
    out += "null";
  }
}

// ----- What the daemon decodes. -----

bool has(xpc_object_t dict, const char *key, xpc_type_t type) {
  // The type must match exactly: an int64 where a uint64 is expected counts as absent.
  xpc_object_t v = xpc_dictionary_get_value(dict, key);
  return v != nullptr && xpc_get_type(v) == type;
}

// A uint64 at `key` no greater than `most`.
bool hasUint(xpc_object_t dict, const char *key, uint64_t most = UINT64_MAX) {
  return has(dict, key, XPC_TYPE_UINT64) && xpc_dictionary_get_uint64(dict, key) <= most;
}

bool isPoint(xpc_object_t v) {
  return v != nullptr && xpc_get_type(v) == XPC_TYPE_DICTIONARY && has(v, "x", XPC_TYPE_DOUBLE) &&
         has(v, "y", XPC_TYPE_DOUBLE);
}

enum class Kind { PROBE, EVENT, REJECTED };

// Checks the envelope first, then the payload for its message type. Each value's type is tested
// before it is used as a string, since a missing string would come back null. Extra keys are
// ignored.
Kind classify(xpc_object_t m) {
  if (!has(m, "messageType", XPC_TYPE_STRING) || !has(m, "isBarrier", XPC_TYPE_BOOL) ||
      !has(m, "featureIdentifier", XPC_TYPE_STRING) || !has(m, "payload", XPC_TYPE_DICTIONARY) ||
      std::string_view(xpc_dictionary_get_string(m, "featureIdentifier")) != VIRTUAL_DTUHID_SERVICE)
    return Kind::REJECTED;
  std::string_view type = xpc_dictionary_get_string(m, "messageType");
  xpc_object_t payload = xpc_dictionary_get_value(m, "payload");
  // Covers the presence and type of the fields; the range of state is checked below, for events
  // only.
  bool keyboard = type == KEYBOARD && hasUint(payload, "usageCode") && hasUint(payload, "state");
  // The barrier is answered whatever its key; its state may be 0.
  if (xpc_dictionary_get_bool(m, "isBarrier")) return keyboard ? Kind::PROBE : Kind::REJECTED;
  if (type == KEYBOARD) {
    uint64_t state = xpc_dictionary_get_uint64(payload, "state");
    return keyboard && (state == 1 || state == 2) ? Kind::EVENT : Kind::REJECTED;
  }
  if (type == DIGITIZER) {
    xpc_object_t second = xpc_dictionary_get_value(payload, "pointTwo");
    // The second point may be missing, but if present it must be a complete point.
    bool ok = isPoint(xpc_dictionary_get_value(payload, "pointOne")) && (second == nullptr || isPoint(second)) &&
              hasUint(payload, "eventType", 2) && hasUint(payload, "edge", 4) && hasUint(payload, "target");
    return ok ? Kind::EVENT : Kind::REJECTED;
  }
  return Kind::REJECTED;
}

// ----- The daemon. -----

struct Event {
  uint64_t sentNs;
  std::string json;
};

// Timers and the connection's handler hold plain pointers to a peer, so it must stay at one
// address. All its fields are guarded by the daemon's mutex.
struct Peer {
  xpc_connection_t connection;  // held until its end
  uint64_t number;
  uint64_t firstNs = 0;         // its first message's send time
  uint64_t received = 0, handled = 0;
  bool seen = false;
  bool gone = false;     // ended or interrupted: nothing more is handled
  bool stalled = false;
  bool busy = false;     // a handling step is due
  std::deque<Event> pending;  // accepted, not yet handled
  std::deque<Event> held;     // arrived after the stall
};

// The paths and settings are set before the listener is created and not changed afterwards, so
// they are read without need of the mutex.
struct Daemon {
  std::string logPath, startedPath;
  VirtualDTUHIDSettings settings;
  dispatch_queue_t queue = nullptr;
  virtual_service_listener_t listener = nullptr;
  std::mutex mutex;  // everything below, and every peer
  bool started = false;
  uint64_t lookups = 0;
  uint64_t probes = 0;
  // unique_ptr keeps each peer in place when the vector grows.
  std::vector<std::unique_ptr<Peer>> peers;
};

// One line in one write: lines of several processes interleave whole.
void log(Daemon &d, const Peer &p, uint64_t sentNs, const char *outcome, const std::string &json) {
  char head[96];
  // A line reads send time, process and peer, outcome, message, as in "5000 77.1 handled {...}".
  // The head takes at most 72 characters with the longest outcome used here, "dropped-cancelled",
  // so it fits the buffer.
  std::snprintf(head, sizeof head, "%" PRIu64 " %d.%" PRIu64 " %s ", sentNs, int(getpid()), p.number, outcome);
  std::string line = head + json + "\n";
  int fd = open(d.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // If the log cannot be opened the line is lost, and the peer is served all the same.
  if (fd < 0) return;
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

// Pending events arrived before the held ones, so this order keeps the log in order of arrival.
// The caller holds the mutex.
void dropAll(Daemon &d, Peer &p) {
  for (auto *list : {&p.pending, &p.held}) {
    for (const Event &e : *list) log(d, p, e.sentNs, "dropped-cancelled", e.json);
    list->clear();
  }
}

// step and scheduleStep call each other.
void scheduleStep(Daemon &d, Peer &p);

// Handles the next pending event, handleMs after the last one ended.
void step(Daemon &d, Peer &p) {
  std::lock_guard<std::mutex> lock(d.mutex);
  // The peer may have ended while the timer was waiting.
  if (p.gone || p.pending.empty()) {
    p.busy = false;
    return;
  }
  Event e = std::move(p.pending.front());
  p.pending.pop_front();
  log(d, p, e.sentNs, "handled", e.json);
  ++p.handled;
  // 0 turns the interruption off. With 2 and three events pending, two are handled and the third
  // is logged as dropped-cancelled.
  if (d.settings.interruptAfter != 0 && p.handled == d.settings.interruptAfter) {
    p.gone = true;
    dropAll(d, p);
    virtual_service_peer_interrupt(p.connection);
  }
  // busy stays true exactly as long as another step is queued; VirtualDTUHIDSettle relies on that.
  if (p.gone || p.pending.empty()) {
    p.busy = false;
  } else {
    scheduleStep(d, p);
  }
}

// Called with the mutex held and no other step queued for the peer, so its events are handled one
// at a time, in order.
void scheduleStep(Daemon &d, Peer &p) {
  p.busy = true;
  Daemon *dp = &d;
  Peer *pp = &p;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(d.settings.handleMs * NSEC_PER_MSEC)), d.queue, ^{
    step(*dp, *pp);
  });
}

// The probe's answer, replyMs after its send call (the send times are on
// the dispatch clock: the stand-in's mach time is CLOCK_MONOTONIC).
void scheduleReply(Daemon &d, Peer &p, xpc_object_t probe, uint64_t sentNs) {
  // The block runs after the event handler has returned, so it needs its own reference; it
  // releases it whether or not a reply goes out.
  xpc_retain(probe);
  Daemon *dp = &d;
  Peer *pp = &p;
  // Counted from the send time, not from now: a probe sent at 100 ms and received at 103 ms is
  // answered at 105 ms with replyMs 5. If that moment has passed, the block runs at once.
  dispatch_after(dispatch_time(sentNs, int64_t(d.settings.replyMs * NSEC_PER_MSEC)), d.queue, ^{
    {
      std::lock_guard<std::mutex> lock(dp->mutex);
      if (!pp->gone) {
        // Made under the mutex after the gone test, because the connection pointer is null once
        // the peer has ended.
        xpc_object_t reply = xpc_dictionary_create_reply(probe);
        if (reply != nullptr) {
          xpc_connection_send_message(pp->connection, reply);
          xpc_release(reply);
        }
      }
    }
    xpc_release(probe);
  });
}

// Creates the marker file at the first message. The flag is set before the open, so a failed open
// is not tried again. The caller holds the mutex.
void markStarted(Daemon &d) {
  if (d.started) return;
  d.started = true;
  int fd = open(d.startedPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

// Runs for each message and error of a peer. The order of the tests decides the outcome: silent
// comes before everything, then rejection, an ended peer, a stall, a probe, and last the setup
// time.
void receive(Daemon &d, Peer &p, xpc_object_t event) {
  std::lock_guard<std::mutex> lock(d.mutex);
  if (xpc_get_type(event) == XPC_TYPE_ERROR) {
    // Other errors leave the peer as it is; only the invalid connection is its end.
    if (event != XPC_ERROR_CONNECTION_INVALID) return;
    p.gone = true;
    dropAll(d, p);
    // Gives back the reference taken when the peer connected.
    xpc_release(p.connection);
    p.connection = nullptr;
    return;
  }
  uint64_t sentNs = virtual_service_message_sent_ns(event);
  markStarted(d);
  if (!p.seen) {
    p.seen = true;
    p.firstNs = sentNs;
  }
  // Counts probes and rejected messages too, and stallAfter is compared with this number.
  ++p.received;
  std::string json;
  appendJson(event, json);
  Kind kind = classify(event);
  if (d.settings.silent) {
    log(d, p, sentNs, "dropped-inactive", json);
  } else if (kind == Kind::REJECTED) {
    log(d, p, sentNs, "rejected", json);
  } else if (p.gone) {
    log(d, p, sentNs, "dropped-cancelled", json);
  } else if (p.stalled) {
    // Held messages get their log line only when the peer ends or is interrupted.
    p.held.push_back({sentNs, std::move(json)});
  } else if (kind == Kind::PROBE) {
    log(d, p, sentNs, "probe", json);
    // A daemon still starting takes its first probes without answering them.
    if (++d.probes > d.settings.unansweredProbes) scheduleReply(d, p, event, sentNs);
  } else if (sentNs < p.firstNs + d.settings.setupMs * NSEC_PER_MSEC) {
    // Send times are compared, not arrival times. With a first message sent at 1000 ms and setupMs
    // 150, an event sent at 1149 ms is dropped and one sent at 1150 ms is accepted.
    log(d, p, sentNs, "dropped-inactive", json);
  } else {
    p.pending.push_back({sentNs, std::move(json)});
    // If a step is already queued, it reaches this event by scheduling the next one itself.
    if (!p.busy) scheduleStep(d, p);
  }
  // Checked after the message has been dealt with, so the message that reaches the count is
  // treated normally and the next one is held. Events already pending are still handled. 0 turns
  // the stall off.
  if (d.settings.stallAfter != 0 && p.received == d.settings.stallAfter && !p.gone) {
    p.stalled = true;
    virtual_service_peer_stall(p.connection);
  }
}

Daemon *start(const std::string &directory, const VirtualDTUHIDSettings &settings) {
  auto *d = new Daemon;
  d->logPath = directory + "/dtuhid.log";
  d->startedPath = directory + "/dtuhid.started";
  d->settings = settings;
  // Peer events, steps and replies are meant to share this serial queue; the mutex is still needed
  // for callers on other threads.
  d->queue = dispatch_queue_create("dev.glimra.virtual.dtuhidd", DISPATCH_QUEUE_SERIAL);
  d->listener = virtual_service_listener_create(d->queue, ^(xpc_connection_t connection) {
    Peer *p;
    {
      std::lock_guard<std::mutex> lock(d->mutex);
      d->peers.push_back(std::make_unique<Peer>());
      p = d->peers.back().get();
      p->connection = connection;
      p->number = virtual_service_peer_number(connection);
    }
    // The peer's own reference, released when the connection becomes invalid.
    xpc_retain(connection);
    xpc_connection_set_event_handler(connection, ^(xpc_object_t event) {
      receive(*d, *p, event);
    });
    // Resumed last, so that the handler is in place before the first message is delivered.
    xpc_connection_resume(connection);
  });
  return d;
}

// The process's daemons, by state folder; never freed, like the daemons.
std::mutex &registryMutex() {
  static auto *mutex = new std::mutex;
  return *mutex;
}
std::map<std::string, Daemon *> &daemons() {
  static auto *all = new std::map<std::string, Daemon *>;
  return *all;
}

}  // namespace

extern "C" {

// The remaining fields are zero, which leaves the fault settings off: no failed lookups, no stall,
// no interruption, no unanswered probes.
void VirtualDTUHIDSettingsInit(struct VirtualDTUHIDSettings *s) {
  *s = VirtualDTUHIDSettings{};
  s->replyMs = 5;
  s->setupMs = 150;
  s->handleMs = 1;
}

// The first lookup for a folder starts its daemon, even if that lookup is made to fail. Later
// lookups reuse the daemon, and their settings are ignored.
uint32_t VirtualDTUHIDLookup(const char *stateDirectory, const struct VirtualDTUHIDSettings *settings) {
  Daemon *d;
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    // A reference into the map, so the assignment below registers the new daemon. The registry
    // lock covers both, so two threads cannot start two daemons for one folder.
    Daemon *&slot = daemons()[stateDirectory];
    if (slot == nullptr) slot = start(stateDirectory, *settings);
    d = slot;
  }
  std::lock_guard<std::mutex> lock(d->mutex);
  // With lookupFailures 2, the first two calls return 0 and the third gets a port.
  if (d->lookups++ < d->settings.lookupFailures) return 0;
  uint32_t faults = (d->settings.endpointFails ? VIRTUAL_SERVICE_ENDPOINT_FAILS : 0u) |
                    (d->settings.connectionFails ? VIRTUAL_SERVICE_CONNECTION_FAILS : 0u);
  return virtual_service_port_create(d->listener, faults);
}

// Waits until no live peer has a handling step due, or the time is up. Held events and outstanding
// replies are not waited for. A folder without a daemon returns at once and does not start one.
void VirtualDTUHIDSettle(const char *stateDirectory, uint64_t timeoutMs) {
  Daemon *d;
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto found = daemons().find(stateDirectory);
    if (found == daemons().end()) return;
    d = found->second;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      // Released before the sleep, since step needs the same mutex to make progress.
      std::lock_guard<std::mutex> lock(d->mutex);
      bool busy = std::any_of(d->peers.begin(), d->peers.end(), [](const auto &p) { return p->busy && !p->gone; });
      if (!busy) return;
    }
    // Tested after the peers, so a timeout of 0 still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return;
    usleep(1000);
  }
}

}  // extern "C"

