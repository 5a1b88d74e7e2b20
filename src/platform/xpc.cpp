/*
 * Owns libxpc objects through C++ types and runs one connection to a simulator's service.
 * SimulatorCalls::load resolves the private entry points, and connect uses them to build a
 * Connection whose events, replies and barriers all land on one serial queue. That ordering is
 * what lets sendWithReply promise that an error reported before a failed reply is already visible
 * through reportedError. The event handler and the caller share a Reports record under its lock,
 * and the record may outlive the Connection.
 */
#include "platform/xpc.h"

#include <xpc/xpc.h>

#include <mutex>
#include <utility>

#include "platform/loader.h"
#include "platform/process.h"

namespace glimra::platform::xpc {

Dictionary::Dictionary() : object_(xpc_dictionary_create(nullptr, nullptr, 0)) {}
// Leaves other holding null, which its destructor skips, so the dictionary is released once, by
// the new owner.
Dictionary::Dictionary(Dictionary&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
Dictionary::~Dictionary() {
  if (object_) xpc_release(object_);
}

void Dictionary::setString(const char* key, const std::string& value) {
  xpc_dictionary_set_string(object_, key, value.c_str());
}
void Dictionary::setBool(const char* key, bool value) { xpc_dictionary_set_bool(object_, key, value); }
void Dictionary::setUint64(const char* key, std::uint64_t value) { xpc_dictionary_set_uint64(object_, key, value); }
void Dictionary::setDouble(const char* key, double value) { xpc_dictionary_set_double(object_, key, value); }
void Dictionary::setDictionary(const char* key, const Dictionary& value) {
  xpc_dictionary_set_value(object_, key, value.object_);
}

std::optional<SimulatorCalls> SimulatorCalls::load() {
  // The handle is not kept: libxpc is part of every process anyway.
  void* library = loader::open(process::systemPath("/usr/lib/system/libxpc.dylib"));
  SimulatorCalls calls;
  calls.endpointForPort =
      reinterpret_cast<EndpointForPort>(loader::symbol(library, "xpc_endpoint_create_mach_port_4sim"));
  calls.connectionFromEndpoint =
      reinterpret_cast<ConnectionFromEndpoint>(loader::symbol(library, "xpc_connection_create_from_endpoint"));
  calls.enableSimToHost =
      reinterpret_cast<EnableSimToHost>(loader::symbol(library, "xpc_connection_enable_sim2host_4sim"));
  // All or nothing: connect calls the three pointers without checking them, so a partly filled set
  // must not leave here.
  if (!calls.endpointForPort || !calls.connectionFromEndpoint || !calls.enableSimToHost) return std::nullopt;
  return calls;
}

struct Connection::Reports {
  std::mutex lock;
  std::optional<std::string> error;
  // Has a meaning only while error is set; errorReportedAt checks error first.
  std::chrono::steady_clock::time_point errorAt;
  bool cancelled = false;
};

Connection::Connection(xpc_endpoint_t endpoint, xpc_connection_t connection, const std::string& queueLabel)
    : endpoint_(endpoint), connection_(connection), queue_(queueLabel), reports_(std::make_shared<Reports>()) {}

Connected Connection::connect(const SimulatorCalls& calls, std::uint32_t port, const std::string& queueLabel) {
  xpc_endpoint_t endpoint = calls.endpointForPort(port, 0, 0);
  if (!endpoint) return {nullptr, ConnectFailure::endpoint};
  xpc_connection_t connection = calls.connectionFromEndpoint(endpoint);
  if (!connection) {
    // No Connection owns the endpoint yet, so this path has to release it itself.
    xpc_release(endpoint);
    return {nullptr, ConnectFailure::connection};
  }
  // From here the destructor releases both objects. The constructor is private, which rules out
  // std::make_unique.
  std::unique_ptr<Connection> made(new Connection(endpoint, connection, queueLabel));
  xpc_connection_set_target_queue(connection, static_cast<dispatch_queue_t>(made->queue_.raw()));
  // The block copies this pointer and not the Connection, so an event delivered late still finds a
  // live record.
  std::shared_ptr<Reports> reports = made->reports_;
  xpc_connection_set_event_handler(connection, ^(xpc_object_t event) {
    // The service never sends a message of its own: only errors come here.
    if (xpc_get_type(event) != XPC_TYPE_ERROR) return;
    std::lock_guard<std::mutex> hold(reports->lock);
    // The first error wins: an invalidation that follows an interruption changes neither the
    // description nor the time.
    if (reports->cancelled || reports->error) return;
    const char* description = xpc_dictionary_get_string(event, XPC_ERROR_KEY_DESCRIPTION);
    // Callers test whether error is set, so an error without a description still has to store some
    // text.
    reports->error = description ? description : "unknown";
    reports->errorAt = std::chrono::steady_clock::now();
  });
  calls.enableSimToHost(connection);
  xpc_connection_resume(connection);
  made->resumed_ = true;
  return {std::move(made), std::nullopt};
}

Connection::~Connection() {
  cancel();
  xpc_release(connection_);
  xpc_release(endpoint_);
}

Reply Connection::sendWithReply(const Dictionary& message, double deadlineSeconds) {
  // Shared with the reply handler, which may come after the deadline.
  auto reply = std::make_shared<Reply>(Reply::none);
  dispatch::Semaphore done;
  dispatch_queue_t queue = static_cast<dispatch_queue_t>(queue_.raw());
  xpc_connection_send_message_with_reply(connection_, message.raw(), queue, ^(xpc_object_t answer) {
    if (xpc_get_type(answer) == XPC_TYPE_DICTIONARY) {
      *reply = Reply::answered;
      done.signal();
      return;
    }
    *reply = answer == XPC_ERROR_CONNECTION_INTERRUPTED ? Reply::interrupted : Reply::refused;
    // An interruption of the whole connection may be queued for the event
    // handler right behind its replies' errors: once this block, queued
    // after both, runs, the handler has seen it. (One queued later still is
    // caught by the caller's next look at reportedError.)
    dispatch_async(queue, ^{
      done.signal();
    });
  });
  // *reply is read only after the signal, which follows the handler's write. After a timeout or a
  // stop the handler may be writing it at that moment, so those cases return fixed values.
  switch (done.waitUnlessStopped(dispatch::Deadline::secondsFromNow(deadlineSeconds))) {
    case dispatch::Semaphore::Waited::signalled: return *reply;
    case dispatch::Semaphore::Waited::timedOut: return Reply::none;
    case dispatch::Semaphore::Waited::stopped: return Reply::stopped;
  }
  return Reply::none;
}

void Connection::send(const Dictionary& message) { xpc_connection_send_message(connection_, message.raw()); }

bool Connection::barrier(double deadlineSeconds) {
  dispatch::Semaphore done;
  xpc_connection_send_barrier(connection_, ^{
    done.signal();
  });
  return done.wait(dispatch::Deadline::secondsFromNow(deadlineSeconds));
}

std::optional<std::string> Connection::reportedError() const {
  std::lock_guard<std::mutex> hold(reports_->lock);
  return reports_->error;
}

std::optional<std::chrono::steady_clock::time_point> Connection::errorReportedAt() const {
  std::lock_guard<std::mutex> hold(reports_->lock);
  if (!reports_->error) return std::nullopt;
  return reports_->errorAt;
}

void Connection::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  {
    // Set before the cancel below, so that the invalidation it causes finds the flag and is
    // dropped. The lock is let go before XPC is called.
    std::lock_guard<std::mutex> hold(reports_->lock);
    reports_->cancelled = true;
  }
  if (!resumed_) xpc_connection_resume(connection_);
  xpc_connection_cancel(connection_);
}

}  // namespace glimra::platform::xpc
