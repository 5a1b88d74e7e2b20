#pragma once
// The CoreDevice HID transport: the simulator's own HID daemon (dtuhidd),
// reached over libxpc through a port that the device looks up. Xcode 27's
// CoreSimulator starts it on every booted device, and once it runs the
// guest drops the legacy client's keyboard and often its touch.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "hid/reason.h"
#include "hid/transport.h"
#include "platform/objc.h"
#include "platform/xpc.h"

namespace glimra::hid {

// The daemon's digitizer service: touch, keys and buttons all go over it.
// The daemon gives every connection its own full set of virtual devices and
// is reported to ignore featureIdentifier (which still names this service,
// as other clients do), but to cancel a connection that sends a messageType
// it does not know: only the two below are ever sent.
inline constexpr const char* DIGITIZER_SERVICE = "com.apple.coredevice.feature.remote.hid.digitizer";
// The connection's own queue, on which its handlers and barriers run.
inline constexpr const char* SESSION_QUEUE_LABEL = "dev.glimra.coredevice";
// CoreSimulator's error for a lookup it cannot serve. On a booted device it
// means the runtime does not vend the service, and no attempt can change
// that; but it is CoreSimulator's general invalid-state error too ("Unable
// to lookup in current state"), so it never decides whether the host has
// the daemon at all: the host does (choice.h).
inline constexpr const char* SIM_ERROR_DOMAIN = "com.apple.CoreSimulator.SimError";
inline constexpr long SIM_ERROR_NOT_VENDED = 405;

// The session's numbers, from what other clients measured on Macs; the
// first runs of our own there may change them.
//
// How long the probe's reply may take: a daemon that is throttled by
// launchd, crash-looping or wedged never answers.
inline constexpr double LIVENESS_DEADLINE_SECONDS = 4.0;
// Attempts at a session before giving up: early in a boot the daemon can
// crash and be respawned, and the lookup fails while it respawns.
inline constexpr int SESSION_ATTEMPTS = 5;
// Between attempts: the daemon declares a 10 s minimum run time, so launchd
// throttles its respawns.
inline constexpr std::uint32_t RETRY_BACKOFF_MICROSECONDS = 4'000'000;
// After the probe's reply, before the first event: the daemon opens its
// virtual devices and dispatches what it queued after it answered. Another
// client reports the devices up about 0.7 s after a connection's first
// message, with events sent before that lost; its acknowledgement (below)
// comes only once the probe was handled, about that late for a first
// message, so the tail still follows it.
inline constexpr std::uint32_t REPLY_TAIL_MICROSECONDS = 200'000;
// After the last event, before the connection is cancelled: the daemon
// resets its services the moment its peer goes, dropping what it has not
// handled yet.
inline constexpr std::uint32_t DRAIN_MICROSECONDS = 80'000;
// How long a send barrier may take, as a legacy message may take to be
// confirmed: a connection that stops moving must not hang the tool.
inline constexpr double BARRIER_DEADLINE_SECONDS = 5.0;
// A session kept open for many commands (a batch) asks the daemon again
// whether it answers before a command that follows this long without input:
// an idle connection can be dropped (the daemon's job declares
// EnablePressuredExit, so it may exit while nothing is sent), or silently
// dead after a device state change (the daemon cancels its services when
// the device changes state).
inline constexpr double IDLE_RECHECK_SECONDS = 1.0;
// Between two presses of the same arrow key: the daemon is reported to drop
// a press of an arrow key that comes less than 100 ms after the one before
// (other keys 10 ms apart, taps held 50 ms and swipe moves 8 ms apart were
// all seen to land, and the commands' own pauses are longer than those).
// Only this channel, and only arrow keys, are held back so.
inline constexpr std::uint32_t ARROW_PRESS_SPACING_MICROSECONDS = 100'000;
// The Keyboard/Keypad page's arrow keys: right, left, down, up.
inline constexpr std::int32_t FIRST_ARROW_USAGE = 0x4F, LAST_ARROW_USAGE = 0x52;

// What the probe's answer means. A dictionary is a reply. One source
// reports that the daemon answers a message it does not itself reply to
// with XPC_ERROR_CONNECTION_INTERRUPTED once it has handled it, with no
// interruption of the connection: that error alone counts as answered.
// XPC_ERROR_CONNECTION_INVALID (XPC answering for a peer it could not reach
// or launch), an interruption that the connection's own handler also saw,
// no answer by the deadline, are no reply.
bool probeAnswered(platform::xpc::Reply reply, bool connectionReportedError);

class CoreDevice;

// What opening a session gave: the session, or the reason it could not be
// opened and whether a probe had gone out by then. A probe starts the
// daemon, which is what takes the legacy services away.
struct SessionOpened {
  std::unique_ptr<CoreDevice> session;
  Reason reason;
  bool probeSent = false;
  // The device offers no such service at all: it cannot look services up,
  // or the lookup says the service is not vended.
  bool notOffered = false;
};

// One connection for the whole command; every event is sent, then a barrier
// awaited before the call returns.
class CoreDevice final : public Transport {
 public:
  // Permanent at once, with no attempt: the device has no lookup:error:
  // ("no-hid-service"), libxpc lacks its simulator calls ("no-xpc-sim"), or
  // the service is not vended ("no-hid-service"). Otherwise up to
  // SESSION_ATTEMPTS attempts, RETRY_BACKOFF_MICROSECONDS apart: look the
  // service up, connect, probe with a reply; after a reply the tail. The
  // reason is the last attempt's: "no-hid-service" (no port),
  // "hid-init-failed: endpoint" or "hid-init-failed: connection", or
  // "hid-service-silent" (no reply: probeAnswered).
  // A stop signal recorded in an open stop window (a batch's) ends the
  // attempts, the backoff, the wait for the reply and the tail at once:
  // "input-interrupted", with no session.
  static SessionOpened open(platform::objc::Id device);
  ~CoreDevice() override = default;

  // Touches: eventType 0 for the press, 1 for a move, 2 for the release.
  Reason touch(Phase phase, double ratioX, double ratioY) override;
  // Keys: state 1 down, 2 up. A press of an arrow key waits (a pause, which
  // a stop ends: then "input-interrupted", and it is not sent) until
  // ARROW_PRESS_SPACING_MICROSECONDS after the last press of that key.
  Reason key(std::int32_t usage, KeyDirection direction) override;
  // The drain when an event went out since the probe, then cancel and
  // release. "hid-send-error: " when the connection reported a failure
  // before the drain ended, counted from the last confirmed barrier: a
  // connection cut later, with nothing held (a batch between its lines),
  // had every event handled, and closes quietly.
  Reason finish() override;

  // False once the connection reported an interruption or invalidation.
  bool usable() const override;
  // The liveness probe again, with its reply awaited as at the open (no
  // tail: the daemon's services for this peer are up already).
  // "hid-service-silent" when no reply came (probeAnswered);
  // "input-interrupted" when a stop signal ended the wait for it.
  Reason recheck() override;

 private:
  explicit CoreDevice(std::unique_ptr<platform::xpc::Connection> connection) : connection_(std::move(connection)) {}
  // Sends the message and awaits its barrier: "hid-send-timeout" when the
  // barrier did not run in time, "hid-send-error: " + the description when
  // the connection reported a failure, before or during it.
  Reason sendEvent(const platform::xpc::Dictionary& message);
  Reason reportedFailure() const;

  std::unique_ptr<platform::xpc::Connection> connection_;
  bool sentSinceProbe_ = false;
  std::chrono::steady_clock::time_point lastConfirmed_;  // the last barrier that ran
  // When each arrow key was last pressed, on the monotonic clock.
  std::map<std::int32_t, std::chrono::steady_clock::time_point> arrowPressed_;
};

}  // namespace glimra::hid
