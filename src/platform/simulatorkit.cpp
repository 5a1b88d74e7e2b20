#include "platform/simulatorkit.h"

#include <dispatch/dispatch.h>

#include "platform/objc_runtime.h"

namespace glimra::platform::simulatorkit {
namespace {

// The exact C types of the client's two methods, called through their
// implementations.
using InitFunction = id (*)(id, SEL, id, id*);
using SendFunction = void (*)(id, SEL, void*, BOOL, dispatch_queue_t, void (^)(id));

}  // namespace

std::optional<ClientInit> initClient(objc::Id instance, objc::Id device) {
  objc::Sel sel = objc::selector("initWithDevice:error:");
  objc::Imp init = objc::implementation(instance, sel);
  if (!init) return std::nullopt;
  id error = nullptr;
  id client = reinterpret_cast<InitFunction>(init)(objc::toId(instance), objc::toSel(sel), objc::toId(device), &error);
  // The initialiser returns a reference we own; the error is autoreleased.
  return ClientInit{objc::Ref::adopt(objc::fromId(client)), objc::Ref::retain(objc::fromId(error))};
}

objc::Sel sendSelector() { return objc::selector("sendWithMessage:freeWhenDone:completionQueue:completion:"); }

void callSend(SendImp send, objc::Id client, objc::Sel sel, void* message, bool freeWhenDone,
              const dispatch::Queue& queue, Completion completion) {
  if (!send || !client) return;
  reinterpret_cast<SendFunction>(send)(objc::toId(client), objc::toSel(sel), message, static_cast<BOOL>(freeWhenDone),
                                       static_cast<dispatch_queue_t>(queue.raw()), completion);
}

}  // namespace glimra::platform::simulatorkit
