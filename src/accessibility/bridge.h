#pragma once
// The translator's token delegate: it forwards each accessibility request of
// the translator to the booted device and waits for the response.

#include "platform/dispatch.h"
#include "platform/objc.h"

namespace glimra::accessibility {

// A request handler: a heap block from a request object (or nil) to the
// device's response (or nil).
using RequestHandler = platform::objc::Id (^)(platform::objc::Id request);

// How long a request waits for the device, from the moment the send call
// has returned.
inline constexpr double REQUEST_TIMEOUT_SECONDS = 5.0;

inline constexpr const char* CALLBACK_QUEUE_LABEL = "dev.glimra.axcb";

// The token delegate. It is a platform object, an instance of an NSObject
// subclass with the three AXPTokenDelegate methods, that the translator
// holds as its bridgeTokenDelegate; this handle holds one owning reference.
// The object owns the device reference and its completion queue, and lets
// go of both when the last reference to it is gone.
class BridgeDelegate {
 public:
  // device must respond to sendSel, and send be its implementation of it.
  BridgeDelegate(platform::objc::Id device, platform::objc::Imp send, platform::objc::Sel sendSel);

  platform::objc::Id object() const { return object_.get(); }

 private:
  platform::objc::Ref object_;
};

}  // namespace glimra::accessibility
