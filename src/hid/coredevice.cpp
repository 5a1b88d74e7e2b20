#include "hid/coredevice.h"

#include <optional>

#include "platform/clock.h"
#include "platform/coresimulator.h"
#include "platform/interrupt.h"

namespace glimra::hid {
namespace {
namespace xpc = platform::xpc;
namespace coresimulator = platform::coresimulator;

// The messages as the daemon decodes them: an envelope naming the kind of
// event and the service, around the event's own payload.
constexpr const char* DIGITIZER_EVENT = "IndigoDigitizerEvent";
constexpr const char* KEYBOARD_EVENT = "IndigoKeyboardButtonEvent";
constexpr std::uint64_t KEY_STATE_DOWN = 1;
constexpr std::uint64_t KEY_STATE_UP = 2;
constexpr const char* INTERRUPTED = "input-interrupted";

xpc::Dictionary message(const char* messageType, bool isBarrier, const xpc::Dictionary& payload) {
  xpc::Dictionary envelope;
  envelope.setString("messageType", messageType);
  envelope.setBool("isBarrier", isBarrier);
  envelope.setString("featureIdentifier", DIGITIZER_SERVICE);
  envelope.setDictionary("payload", payload);
  return envelope;
}

xpc::Dictionary keyboardMessage(std::uint64_t usage, std::uint64_t state, bool isBarrier) {
  xpc::Dictionary payload;
  payload.setUint64("usageCode", usage);
  payload.setUint64("state", state);
  return message(KEYBOARD_EVENT, isBarrier, payload);
}

// One contact on the main display, with no edge gesture.
xpc::Dictionary digitizerMessage(double ratioX, double ratioY, std::uint64_t eventType) {
  xpc::Dictionary point;
  point.setDouble("x", ratioX);
  point.setDouble("y", ratioY);
  xpc::Dictionary payload;
  payload.setDictionary("pointOne", point);
  payload.setUint64("eventType", eventType);
  payload.setUint64("edge", 0);
  payload.setUint64("target", 0);
  return message(DIGITIZER_EVENT, false, payload);
}

// The liveness probe: the one barrier message, which the daemon answers
// without decoding its payload. Usage 0 is "no event", so the guest sees no key.
xpc::Dictionary probeMessage() { return keyboardMessage(0, KEY_STATE_UP, true); }

std::uint64_t eventType(Phase phase) {
  switch (phase) {
    case Phase::down: return 0;
    case Phase::move: return 1;
    case Phase::up: return 2;
  }
  return 2;
}

}  // namespace

bool probeAnswered(xpc::Reply reply, bool connectionReportedError) {
  switch (reply) {
    case xpc::Reply::answered: return true;
    case xpc::Reply::interrupted: return !connectionReportedError;
    case xpc::Reply::refused:
    case xpc::Reply::none:
    case xpc::Reply::stopped: return false;
  }
  return false;
}

SessionOpened CoreDevice::open(platform::objc::Id device) {
  SessionOpened opened;
  const auto failed = [&opened](const char* reason) {
    opened.reason = Reason(reason);
    return std::move(opened);
  };
  const auto stopped = [&failed] { return failed(INTERRUPTED); };
  // A stop that came first: not even the legacy client in its place.
  if (platform::interrupt::stopRequested()) return stopped();
  if (!coresimulator::canLookUpServices(device)) {
    opened.notOffered = true;
    return failed("no-hid-service");
  }
  std::optional<xpc::SimulatorCalls> calls = xpc::SimulatorCalls::load();
  if (!calls) return failed("no-xpc-sim");

  for (int attempt = 1; attempt <= SESSION_ATTEMPTS; ++attempt) {
    if (attempt > 1 && !platform::clock::waitMicrosecondsUnlessStopped(RETRY_BACKOFF_MICROSECONDS)) return stopped();
    if (platform::interrupt::stopRequested()) return stopped();
    // Looked up again each time: the port dies with a daemon that respawns.
    coresimulator::ServiceLookup found = coresimulator::lookUpService(device, DIGITIZER_SERVICE);
    if (!found.port) {
      opened.reason = Reason("no-hid-service");
      if (found.errorDomain == SIM_ERROR_DOMAIN && found.errorCode == SIM_ERROR_NOT_VENDED) {
        opened.notOffered = true;
        return opened;
      }
      continue;
    }
    xpc::Connected connected = xpc::Connection::connect(*calls, found.port, SESSION_QUEUE_LABEL);
    if (!connected.connection) {
      opened.reason = Reason(connected.failure == xpc::ConnectFailure::endpoint ? "hid-init-failed: endpoint"
                                                                                : "hid-init-failed: connection");
      continue;
    }
    opened.probeSent = true;
    xpc::Reply reply = connected.connection->sendWithReply(probeMessage(), LIVENESS_DEADLINE_SECONDS);
    if (reply == xpc::Reply::stopped) return stopped();
    if (probeAnswered(reply, connected.connection->reportedError().has_value())) {
      if (!platform::clock::waitMicrosecondsUnlessStopped(REPLY_TAIL_MICROSECONDS)) return stopped();
      // An interruption that came after its error in the reply's place:
      // that was no acknowledgement.
      if (!connected.connection->reportedError()) {
        opened.session.reset(new CoreDevice(std::move(connected.connection)));
        opened.reason = Reason();
        return opened;
      }
    }
    // No reply: this connection is cancelled and released as the attempt
    // ends, and the next one starts afresh.
    opened.reason = Reason("hid-service-silent");
  }
  return opened;
}

Reason CoreDevice::touch(Phase phase, double ratioX, double ratioY) {
  return sendEvent(digitizerMessage(ratioX, ratioY, eventType(phase)));
}

Reason CoreDevice::key(std::int32_t usage, KeyDirection direction) {
  bool arrowPress = direction == KeyDirection::down && usage >= FIRST_ARROW_USAGE && usage <= LAST_ARROW_USAGE;
  if (auto last = arrowPressed_.find(usage); arrowPress && last != arrowPressed_.end()) {
    using std::chrono::microseconds;
    long long since = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - last->second).count();
    if (since < ARROW_PRESS_SPACING_MICROSECONDS) {
      platform::clock::sleepMicroseconds(static_cast<std::uint32_t>(ARROW_PRESS_SPACING_MICROSECONDS - since));
      if (platform::interrupt::stopRequested()) return Reason(INTERRUPTED);
    }
  }
  std::uint64_t state = direction == KeyDirection::down ? KEY_STATE_DOWN : KEY_STATE_UP;
  Reason failed = sendEvent(keyboardMessage(static_cast<std::uint64_t>(usage), state, false));
  if (arrowPress) arrowPressed_[usage] = std::chrono::steady_clock::now();
  return failed;
}

Reason CoreDevice::sendEvent(const xpc::Dictionary& message) {
  // What a send autoreleases goes with it, not with the command.
  platform::objc::AutoreleasePool pool;
  // A connection that was interrupted would reconnect on this send, to a
  // daemon that forgot the gesture in progress: nothing more goes out.
  if (Reason failed = reportedFailure()) return failed;
  connection_->send(message);
  sentSinceProbe_ = true;
  if (!connection_->barrier(BARRIER_DEADLINE_SECONDS)) return Reason("hid-send-timeout");
  lastConfirmed_ = std::chrono::steady_clock::now();
  return reportedFailure();
}

Reason CoreDevice::finish() {
  // Nothing but the answered probe went out: the daemon has nothing left to
  // handle, and the drain would only delay the end.
  Reason failed;
  if (sentSinceProbe_) {
    // A cut that came a whole drain after the last barrier cost nothing:
    // the daemon had handled every event by then. Only a sooner one may
    // have dropped some.
    const auto drainEnd = lastConfirmed_ + std::chrono::microseconds(DRAIN_MICROSECONDS);
    const auto cutAfterDrain = [&] {
      std::optional<std::chrono::steady_clock::time_point> cut = connection_->errorReportedAt();
      return cut && *cut >= drainEnd;
    };
    if (!cutAfterDrain()) {
      platform::clock::waitMicroseconds(DRAIN_MICROSECONDS);
      if (!cutAfterDrain()) failed = reportedFailure();
    }
  }
  connection_.reset();  // cancelled, then released with its endpoint
  return failed;
}

bool CoreDevice::usable() const { return !connection_->reportedError(); }

Reason CoreDevice::recheck() {
  platform::objc::AutoreleasePool pool;
  if (Reason failed = reportedFailure()) return failed;
  xpc::Reply reply = connection_->sendWithReply(probeMessage(), LIVENESS_DEADLINE_SECONDS);
  if (reply == xpc::Reply::stopped) return Reason(INTERRUPTED);
  if (!probeAnswered(reply, connection_->reportedError().has_value())) return Reason("hid-service-silent");
  return reportedFailure();
}

Reason CoreDevice::reportedFailure() const {
  std::optional<std::string> error = connection_->reportedError();
  return error ? Reason("hid-send-error: " + *error) : Reason();
}

}  // namespace glimra::hid
