#pragma once
// SimulatorKit: the HID message builders and the legacy HID client.

#include <cstdint>
#include <optional>

#include "platform/dispatch.h"
#include "platform/objc.h"

namespace glimra::platform::simulatorkit {

struct Point {
  double x, y;
};
// IndigoHIDMessageForMouseNSEvent and IndigoHIDMessageForKeyboardArbitrary:
// each returns a fresh C-heap buffer that the caller frees.
using MouseBuilder = void* (*)(const Point*, const Point*, std::int32_t, std::int32_t, bool);
using KeyboardBuilder = void* (*)(std::int32_t, std::int32_t);

// The client's implementation of
// sendWithMessage:freeWhenDone:completionQueue:completion:, kept by the
// caller beside the selector and called through callSend.
using SendImp = objc::Imp;
using Completion = void (^)(objc::Id error);

// What initWithDevice:error: gave: the client (nil when it failed) and the
// object the error slot held afterwards (nil when it was left alone).
struct ClientInit {
  objc::Ref client;
  objc::Ref error;
};

// initWithDevice:error: on a new client instance, through its
// implementation, as id (*)(id, SEL, id, id*) with an error slot preset to
// nil. Nothing when the instance has no implementation of it (the instance
// is then left alone); otherwise the instance is consumed, as an
// initialiser consumes it. Neither instance nor device may be nil.
std::optional<ClientInit> initClient(objc::Id instance, objc::Id device);

// The selector of the client's send.
objc::Sel sendSelector();

// The client's send through its implementation send (for sendSelector()),
// as void (*)(id, SEL, void*, BOOL, dispatch_queue_t, void (^)(id)).
// Nothing happens when send or client is null.
void callSend(SendImp send, objc::Id client, objc::Sel sel, void* message, bool freeWhenDone,
              const dispatch::Queue& queue, Completion completion);

}  // namespace glimra::platform::simulatorkit
