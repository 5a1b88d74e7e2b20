#include "hid/session.h"

#include <utility>

namespace glimra::hid {
namespace {
constexpr const char* INTERRUPTED = "input-interrupted";
}  // namespace

class Session::Command final : public Transport {
 public:
  explicit Command(Transport& open) : open_(open) {}
  Reason touch(Phase phase, double ratioX, double ratioY) override { return open_.touch(phase, ratioX, ratioY); }
  Reason key(std::int32_t usage, KeyDirection direction) override { return open_.key(usage, direction); }
  Reason finish() override { return Reason(); }

 private:
  Transport& open_;
};

Session::Session(TransportChoice choice, platform::objc::Id device, std::string developerDir)
    : choice_(choice), device_(device), developerDir_(std::move(developerDir)) {}

Session::~Session() = default;

Reason Session::ready(bool recheck) {
  if (open_ && open_->usable() && recheck) {
    Reason asked = open_->recheck();
    // A stop while the daemon was asked: nothing is held, so the channel is
    // finished (what earlier commands sent still drains) and the stop given
    // back, or the drain's own failure.
    if (asked.text() == INTERRUPTED) {
      Reason finished = close();
      return finished ? finished : asked;
    }
    if (asked) {
      command_.reset();
      open_.reset();
    }
  } else if (open_ && !open_->usable()) {
    command_.reset();
    open_.reset();
  }
  if (open_) return Reason();
  // Only a CoreDevice connection is ever let go: its replacement is one too.
  Opened<Transport> opened =
      openTransport(opened_ ? TransportChoice::coreDevice : choice_, device_, developerDir_);
  if (opened.reason) return opened.reason;
  opened_ = true;
  open_ = std::move(opened.value);
  command_ = std::make_unique<Command>(*open_);
  return Reason();
}

Transport& Session::command() { return *command_; }

Reason Session::close() {
  if (!open_) return Reason();
  // Held until both objects are gone: a failed finish still closes the session.
  Reason finished = open_->finish();
  command_.reset();
  open_.reset();
  return finished;
}

}  // namespace glimra::hid
