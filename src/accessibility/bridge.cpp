#include "accessibility/bridge.h"

#include <atomic>
#include <memory>

#include "platform/blocks.h"
#include "platform/coresimulator.h"
#include "platform/translation.h"

namespace glimra::accessibility {
namespace {
namespace coresimulator = platform::coresimulator;
namespace objc = platform::objc;
namespace dispatch = platform::dispatch;
namespace translation = platform::translation;

// One request's result slot and group, shared by the handler and the
// completion; whichever lets go last frees it. The group is entered once
// and left once: by the completion, or, when every copy of a completion that
// never ran is gone (a device that dropped it), here, so that no group stays
// entered, and so alive, for ever.
struct Exchange {
  Exchange() { group.enter(); }
  ~Exchange() { leave(); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  void leave() {
    if (!left.exchange(true)) group.leave();
  }
  platform::dispatch::Group group;
  platform::objc::Ref response;
  std::atomic<bool> left{false};
};

// The delegate's four fields, set once, owned by the platform object.
class Bridge final : public translation::TokenDelegate {
 public:
  Bridge(objc::Id device, objc::Sel sendSel, objc::Imp send, const dispatch::Queue& cbQueue)
      : device_(objc::Ref::retain(device)), sendSel_(sendSel), send_(send), cbQueue_(cbQueue) {}

  // Frames reach the tree as the translator reports them.
  objc::Rect convert(objc::Rect frame, objc::Id) override { return frame; }

  // Nothing stands above the translated application element.
  objc::Id rootParent(objc::Id) override { return nullptr; }

  objc::Id callback(objc::Id) override {
    // The handler keeps copies of the fields, its own references to the
    // device and the queue among them, and none to this object: it may
    // outlive the delegate.
    objc::Ref device = device_;
    objc::Sel sendSel = sendSel_;
    objc::Imp send = send_;
    dispatch::Queue cbQueue = cbQueue_;
    RequestHandler handler = platform::blocks::copy(^objc::Id(objc::Id request) {
      if (!request) return nullptr;
      auto exchange = std::make_shared<Exchange>();
      coresimulator::RequestCompletion completion = platform::blocks::copy(^(objc::Id response) {
        exchange->response = objc::Ref::retain(response);
        exchange->leave();
      });
      bool sent = coresimulator::sendAccessibilityRequest(send, device.get(), sendSel, request, cbQueue, completion);
      platform::blocks::release(completion);  // the device holds its own reference
      if (!sent) return nullptr;
      // Time spent inside the send call does not count.
      auto deadline = dispatch::Deadline::secondsFromNow(REQUEST_TIMEOUT_SECONDS);
      if (!exchange->group.wait(deadline)) return nullptr;
      // The group's wait orders the completion's write before this read.
      return objc::autorelease(exchange->response);
    });
    return platform::blocks::autorelease(handler);
  }

 private:
  objc::Ref device_;
  objc::Sel sendSel_;
  objc::Imp send_;
  dispatch::Queue cbQueue_;
};

}  // namespace

BridgeDelegate::BridgeDelegate(objc::Id device, objc::Imp send, objc::Sel sendSel) {
  dispatch::Queue cbQueue(CALLBACK_QUEUE_LABEL);
  object_ = translation::makeTokenDelegate(std::make_unique<Bridge>(device, sendSel, send, cbQueue));
}

}  // namespace glimra::accessibility
