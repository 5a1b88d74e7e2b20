#include "platform/simulatorkit.h"

#include <dispatch/dispatch.h>

#include "platform/objc_runtime.h"

namespace glimra::platform::simulatorkit {

ClientInit callInit(InitImp init, objc::Id instance, objc::Sel sel, objc::Id device) {
  id error = nullptr;
  id client = objc::callImp<id>(init, objc::toId(instance), objc::toSel(sel), objc::toId(device), &error);
  // The initialiser returns a reference we own; the error is autoreleased.
  return {objc::Ref::adopt(objc::fromId(client)), objc::Ref::retain(objc::fromId(error))};
}

void callSend(SendImp send, objc::Id client, objc::Sel sel, void* message, bool freeWhenDone,
              const dispatch::Queue& queue, Completion completion) {
  if (!send || !client) return;
  objc::callImp<void>(send, objc::toId(client), objc::toSel(sel), message, static_cast<BOOL>(freeWhenDone),
                      static_cast<dispatch_queue_t>(queue.raw()), completion);
}

}  // namespace glimra::platform::simulatorkit
