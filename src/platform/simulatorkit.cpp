#include "platform/simulatorkit.h"

#include <dispatch/dispatch.h>

#include "platform/objc_runtime.h"

namespace glimra::platform::simulatorkit {

void callSend(SendImp send, objc::Id client, objc::Sel sel, void* message, bool freeWhenDone,
              const dispatch::Queue& queue, Completion completion) {
  if (!send || !client) return;
  objc::callImp<void>(send, objc::toId(client), objc::toSel(sel), message, static_cast<BOOL>(freeWhenDone),
                      static_cast<dispatch_queue_t>(queue.raw()), completion);
}

}  // namespace glimra::platform::simulatorkit
