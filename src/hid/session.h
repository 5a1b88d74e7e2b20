#pragma once
// One channel for many commands, as a batch runs them: opened for the first
// command that sends input and kept open between commands, so that the
// framework, the lookup, the probe and its tail are paid once, and closed
// (the drain included) when the batch ends.

#include <memory>
#include <string>

#include "hid/choice.h"
#include "hid/reason.h"
#include "hid/transport.h"
#include "platform/objc.h"

namespace glimra::hid {

class Session {
 public:
  Session(TransportChoice choice, platform::objc::Id device, std::string developerDir);
  // Releases an open channel without finishing it.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Makes the channel ready for the next command; nothing may be held. The
  // first time it opens the chosen transport. A channel that is no longer
  // usable (an interrupted CoreDevice connection) is let go and a new one
  // opened: a new lookup, connection and probe on the CoreDevice transport,
  // never the legacy client in its place (the daemon the first probe started
  // has taken the legacy services away). With recheck, an open channel is
  // first asked whether it still answers, and replaced when it does not.
  // The reason is that of the open that failed. A stop signal recorded in
  // an open stop window ends the open at once, and ends the recheck with the
  // channel closed (its drain included): "input-interrupted", or the
  // drain's own reason.
  Reason ready(bool recheck);
  bool isOpen() const { return open_ != nullptr; }
  // Open and not reported cut off; ready() replaces a channel that is not.
  bool usable() const { return open_ && open_->usable(); }

  // The open channel as one command drives it: its events go to the
  // channel; its finish leaves the channel open for the next command, since
  // each event was confirmed before its call returned. Only after ready().
  Transport& command();

  // Finishes the open channel (on the CoreDevice transport the drain, then
  // the cancel); nothing when none is open.
  Reason close();

 private:
  class Command;

  TransportChoice choice_;
  platform::objc::Id device_;
  std::string developerDir_;
  std::unique_ptr<Transport> open_;
  std::unique_ptr<Command> command_;
  bool opened_ = false;  // a channel was opened at least once
};

}  // namespace glimra::hid
