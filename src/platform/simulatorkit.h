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

// The client's implementation of sendWithMessage:freeWhenDone:completionQueue:completion:.
using SendImp = objc::Imp;
using Completion = void (^)(objc::Id error);

// Calls send as (client, sel, message, freeWhenDone, queue, completion) with
// its exact C function type.
void callSend(SendImp send, objc::Id client, objc::Sel sel, void* message, bool freeWhenDone,
              const dispatch::Queue& queue, Completion completion);

}  // namespace glimra::platform::simulatorkit
