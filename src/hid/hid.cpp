#include "hid/hid.h"

#include "cli/fail.h"
#include "platform/blocks.h"
#include "platform/loader.h"

namespace glimra::hid {
namespace objc = platform::objc;
namespace simkit = platform::simulatorkit;
using cli::fail;

MessageBuffer ownMessage(void* built) {
  if (!built) fail("no-hid-message");
  return MessageBuffer(static_cast<std::uint8_t*>(built));
}

HID::HID(objc::Id device, const std::string& developerDir) : sendQueue(std::string(QUEUE_LABEL_PREFIX) + ".send") {
  // The handle is not kept: the framework stays loaded until the process ends.
  void* kit = platform::loader::open(developerDir + SIMULATORKIT_PATH);
  if (!kit) kit = platform::loader::open(developerDir + SHARED_SIMULATORKIT_PATH);
  if (!kit) fail("no-simulatorkit");
  void* mouse = platform::loader::symbol(kit, "IndigoHIDMessageForMouseNSEvent");
  if (!mouse) fail("no-mouse-builder");
  void* key = platform::loader::symbol(kit, "IndigoHIDMessageForKeyboardArbitrary");
  if (!key) fail("no-keyboard-builder");
  buildMouse = reinterpret_cast<simkit::MouseBuilder>(mouse);
  buildKey = reinterpret_cast<simkit::KeyboardBuilder>(key);

  objc::Class cls = objc::lookUpClass(HID_CLIENT_CLASS);
  if (!cls || !objc::derivesFromNSObject(cls)) fail("no-hid-class");
  objc::Id instance = objc::alloc(cls);
  if (!objc::isNSObjectInstance(instance)) fail("no-hid-class");

  std::optional<simkit::ClientInit> opened = simkit::initClient(instance, device);
  if (!opened) fail("no-hid-init");
  if (!opened->client) {
    const objc::Ref& error = opened->error;
    fail("hid-init-failed: " + (error ? objc::localizedDescription(error.get()) : std::string("unknown")));
  }
  client = std::move(opened->client);

  sendSel = simkit::sendSelector();
  send = objc::implementation(client.get(), sendSel);
  if (!send) fail("no-hid-send");
}

HID::~HID() {
  // The client first, then the queue its completions ran on.
  client = objc::Ref();
}

void HID::deliver(MessageBuffer message) {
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
  if (!done.wait(deadline)) fail("hid-send-timeout");
  message.reset();
  if (*slot) fail("hid-send-error: " + objc::localizedDescription(slot->get()));
}

}  // namespace glimra::hid
