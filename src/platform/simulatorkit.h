#pragma once
// SimulatorKit: the HID message builders and the legacy HID client.

#include <cstdint>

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

// The client's implementations of initWithDevice:error: and of
// sendWithMessage:freeWhenDone:completionQueue:completion:.
using InitImp = objc::Imp;
using SendImp = objc::Imp;
using Completion = void (^)(objc::Id error);

// What initWithDevice:error: gave: the client (nil when it failed) and the
// object the error slot held afterwards (nil when it was left alone).
struct ClientInit {
  objc::Ref client;
  objc::Ref error;
};

// Calls init as (instance, sel, device, address of an error slot preset to
// nil) with its exact C function type. The instance is consumed, as an
// initialiser consumes it; instance and device must not be nil.
ClientInit callInit(InitImp init, objc::Id instance, objc::Sel sel, objc::Id device);

// Calls send as (client, sel, message, freeWhenDone, queue, completion) with
// its exact C function type.
void callSend(SendImp send, objc::Id client, objc::Sel sel, void* message, bool freeWhenDone,
              const dispatch::Queue& queue, Completion completion);

}  // namespace glimra::platform::simulatorkit
