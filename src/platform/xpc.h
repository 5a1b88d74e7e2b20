#pragma once
// libxpc: the dictionaries that a simulator's CoreDevice HID service takes,
// and a connection to that service made from the port its device looks up,
// through libxpc's private calls for simulators.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch.h"

struct _xpc_connection_s;
struct _xpc_endpoint_s;

namespace glimra::platform::xpc {

// An owned dictionary: made empty, released on destruction.
class Dictionary {
 public:
  Dictionary();
  Dictionary(Dictionary&& other) noexcept;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary();

  // Every integer is an unsigned 64-bit value: the service's decoder
  // rejects any other kind, and libxpc's signed calls are not used at all.
  void setString(const char* key, const std::string& value);
  void setBool(const char* key, bool value);
  void setUint64(const char* key, std::uint64_t value);
  void setDouble(const char* key, double value);
  // The dictionary keeps its own reference to value.
  void setDictionary(const char* key, const Dictionary& value);

  void* raw() const { return object_; }

 private:
  void* object_;
};

// The three private calls, found with dlsym in the library at
// /usr/lib/system/libxpc.dylib (below the system root): the endpoint for a
// port looked up in a simulator, a connection from an endpoint, and the
// switch that lets a connection's messages through from the host to the
// simulator. Their types are those public reports give; nothing in an SDK
// declares them.
class SimulatorCalls {
 public:
  // Nothing when any of the three is missing.
  static std::optional<SimulatorCalls> load();

 private:
  friend class Connection;
  using EndpointForPort = _xpc_endpoint_s* (*)(std::uint32_t port, std::uint64_t, std::uint64_t);
  using ConnectionFromEndpoint = _xpc_connection_s* (*)(_xpc_endpoint_s* endpoint);
  using EnableSimToHost = void (*)(_xpc_connection_s* connection);
  EndpointForPort endpointForPort = nullptr;
  ConnectionFromEndpoint connectionFromEndpoint = nullptr;
  EnableSimToHost enableSimToHost = nullptr;
};

// How a send with a reply ended: a dictionary came back; XPC's
// XPC_ERROR_CONNECTION_INTERRUPTED came in the reply's place; XPC answered
// with another error in the peer's place (XPC_ERROR_CONNECTION_INVALID: it
// could not be reached or launched); nothing came before the deadline; a stop
// signal was recorded (interrupt.h) before anything came.
enum class Reply { answered, interrupted, refused, none, stopped };

// Which call of connect gave nothing.
enum class ConnectFailure { endpoint, connection };

class Connection;
struct Connected {
  std::unique_ptr<Connection> connection;  // null when one of the calls gave nothing
  std::optional<ConnectFailure> failure;
};

// A connection and the endpoint it was made from. Its event handler, the
// reply handlers and the barriers run on its own serial queue.
class Connection {
 public:
  // The endpoint for the port, made as (port, 0, 0): it takes the port over,
  // so the port is never deallocated. Public sources disagree on who owns
  // the send right afterwards (another bridge deallocates it once the
  // connection is invalid); never deallocating it leaks at most one
  // send-right reference per session, while a second deallocation would
  // free a name that may be reused. Then the connection from it, and in
  // this order: the queue as its target, the event handler, sim-to-host
  // while it is still suspended, resume. A connection is lazy: its first
  // message makes the peer.
  static Connected connect(const SimulatorCalls& calls, std::uint32_t port, const std::string& queueLabel);
  // Cancels it if that was not done, then releases the connection and the
  // endpoint.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the message with a reply and waits for the reply until the
  // deadline, counted from the send call's return, or until a stop signal is
  // recorded in an open stop window. When an error comes in the reply's
  // place, whatever the connection reported before it on its queue has been
  // taken by its event handler (reportedError) by the time this returns.
  Reply sendWithReply(const Dictionary& message, double deadlineSeconds);
  void send(const Dictionary& message);
  // Sends a barrier and waits until it ran (true) or the deadline passed
  // (false). A barrier orders the sends: it says the messages before it
  // were sent, not that the peer read them.
  bool barrier(double deadlineSeconds);

  // The description of the first interruption or invalidation that the
  // connection reported before it was cancelled; nothing while none was.
  std::optional<std::string> reportedError() const;
  // When that report came, on the steady clock; nothing while none did.
  std::optional<std::chrono::steady_clock::time_point> errorReportedAt() const;

  // Cancels the connection, resuming it first if it never was (XPC does
  // not let go of a suspended connection). What it reports afterwards,
  // its own invalidation among it, is not kept.
  void cancel();

 private:
  // What the event handler, on the queue, shares with the caller.
  struct Reports;
  Connection(_xpc_endpoint_s* endpoint, _xpc_connection_s* connection, const std::string& queueLabel);

  _xpc_endpoint_s* endpoint_;
  _xpc_connection_s* connection_;
  dispatch::Queue queue_;
  std::shared_ptr<Reports> reports_;
  bool resumed_ = false;
  bool cancelled_ = false;
};

}  // namespace glimra::platform::xpc
