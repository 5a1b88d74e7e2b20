#include "hid/hid.h"

#include "platform/blocks.h"
#include "platform/loader.h"

namespace glimra::hid {
namespace objc = platform::objc;
namespace simkit = platform::simulatorkit;

HID::HID() : sendQueue(std::string(QUEUE_LABEL_PREFIX) + ".send") {}

Opened<HID> HID::open(objc::Id device, const std::string& developerDir) {
  const auto failed = [](std::string reason) { return Opened<HID>{nullptr, Reason(std::move(reason))}; };
  // The queue first, as the object is made; then the framework. Its handle
  // is not kept: the framework stays loaded until the process ends.
  std::unique_ptr<HID> hid(new HID());
  void* kit = platform::loader::open(developerDir + SIMULATORKIT_PATH);
  if (!kit) kit = platform::loader::open(developerDir + SHARED_SIMULATORKIT_PATH);
  if (!kit) return failed("no-simulatorkit");
  void* mouse = platform::loader::symbol(kit, "IndigoHIDMessageForMouseNSEvent");
  if (!mouse) return failed("no-mouse-builder");
  void* key = platform::loader::symbol(kit, "IndigoHIDMessageForKeyboardArbitrary");
  if (!key) return failed("no-keyboard-builder");
  hid->buildMouse = reinterpret_cast<simkit::MouseBuilder>(mouse);
  hid->buildKey = reinterpret_cast<simkit::KeyboardBuilder>(key);

  objc::Class cls = objc::lookUpClass(HID_CLIENT_CLASS);
  if (!cls || !objc::derivesFromNSObject(cls)) return failed("no-hid-class");
  objc::Id instance = objc::alloc(cls);
  if (!objc::isNSObjectInstance(instance)) return failed("no-hid-class");

  std::optional<simkit::ClientInit> opened = simkit::initClient(instance, device);
  if (!opened) return failed("no-hid-init");
  if (!opened->client) {
    const objc::Ref& error = opened->error;
    return failed("hid-init-failed: " + (error ? objc::localizedDescription(error.get()) : std::string("unknown")));
  }
  hid->client = std::move(opened->client);

  hid->sendSel = simkit::sendSelector();
  hid->send = objc::implementation(hid->client.get(), hid->sendSel);
  if (!hid->send) return failed("no-hid-send");
  return {std::move(hid), Reason()};
}

HID::~HID() {
  // The client first, then the queue its completions ran on.
  client = objc::Ref();
}

MessageBuffer HID::keyMessage(std::int32_t usage, std::int32_t direction) {
  return MessageBuffer(static_cast<std::uint8_t*>(buildKey(usage, direction)));
}

Reason HID::deliver(MessageBuffer message) {
  if (!message) return Reason("no-hid-message");
  // What the send autoreleases on this thread goes with the delivery: one
  // pool for the whole command would grow with every message.
  objc::AutoreleasePool pool;
  // Shared with the completion block, which may outlive this call when the
  // completion comes late; each side keeps them alive for as long as it needs.
  auto slot = std::make_shared<objc::Ref>();
  platform::dispatch::Semaphore done;
  simkit::Completion completion = platform::blocks::copy(^(objc::Id error) {
    *slot = objc::Ref::retain(error);
    done.signal();
  });
  simkit::callSend(send, client.get(), sendSel, message.get(), false, sendQueue, completion);
  platform::blocks::release(completion);  // the client holds its own copy
  // Counted from the call's return: a slow send call does not eat the time.
  auto deadline = platform::dispatch::Deadline::secondsFromNow(SEND_DEADLINE_SECONDS);
  if (!done.wait(deadline)) {
    // The client may still read the message after the deadline: it is left
    // to it, and the command ends with the reason.
    (void)message.release();
    return Reason("hid-send-timeout");
  }
  message.reset();
  if (*slot) return Reason("hid-send-error: " + objc::localizedDescription(slot->get()));
  return Reason();
}

Reason LegacyTransport::touch(Phase phase, double ratioX, double ratioY) {
  return hid_->deliver(hid_->touchMessage(ratioX, ratioY, phase != Phase::up));
}

Reason LegacyTransport::key(std::int32_t usage, KeyDirection direction) {
  return hid_->deliver(hid_->keyMessage(usage, direction == KeyDirection::down ? DIRECTION_DOWN : DIRECTION_UP));
}

}  // namespace glimra::hid
