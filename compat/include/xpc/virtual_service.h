/* The service side of the libxpc stand-in, for the virtual simulator's
 * in-process daemons only (the tool never includes this).
 *
 * A service is a listener on a serial queue. Each lookup of the service
 * gets a port of its own (virtual_service_port_create); the tool turns the
 * port into an endpoint, and the endpoint into a client connection. As on
 * Apple, the connection is lazy: its first message, sent after resume,
 * creates the peer connection, which the listener's handler receives on the
 * listener's queue. The handler sets the peer's event handler and resumes
 * it; the peer's handler then gets each message (a copy, with the time of
 * the client's send call) on the listener's queue, in order, and at the end
 * XPC_ERROR_CONNECTION_INVALID once. Its messages are borrowed: retain one
 * to keep it past the handler. The service answers a message that wants a
 * reply with xpc_dictionary_create_reply and xpc_connection_send_message
 * on the peer.
 *
 * The end of a client:
 * - xpc_connection_cancel on the client: the peer gets what was sent before,
 *   then XPC_ERROR_CONNECTION_INVALID.
 * - The process's exit: at exit, on the exiting thread and while the
 *   listeners' queues may still be running, each peer that is still
 *   connected gets at once the messages not yet delivered to it, then
 *   XPC_ERROR_CONNECTION_INVALID. So a peer's handler must lock what it
 *   shares with the rest of its service, and must finish its work for a
 *   peer (its log lines) in the handler call that receives the error.
 *
 * The client must call xpc_connection_enable_sim2host_4sim before it
 * resumes the connection; without it the peer still sees every message,
 * but as an empty dictionary (as a simulator's daemon sees the peer of such
 * a connection but never a payload). */
#ifndef GLIMRA_COMPAT_XPC_VIRTUAL_SERVICE_H
#define GLIMRA_COMPAT_XPC_VIRTUAL_SERVICE_H

#include <xpc/xpc.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _virtual_service_listener_s *virtual_service_listener_t;
typedef void (^virtual_service_peer_handler_t)(xpc_connection_t peer);

/* A listener whose new peers are passed (borrowed) to `handler` on `queue`.
 * Listeners live as long as the process. */
virtual_service_listener_t virtual_service_listener_create(dispatch_queue_t queue,
                                                           virtual_service_peer_handler_t handler);

/* Faults of one port, for the tests of a client's failures. */
enum {
  VIRTUAL_SERVICE_ENDPOINT_FAILS = 1u << 0,   /* its endpoint can't be made: NULL */
  VIRTUAL_SERVICE_CONNECTION_FAILS = 1u << 1, /* its endpoint makes no connection: NULL */
};

/* A fresh port (never 0) whose endpoint connects to `listener`. Making the
 * endpoint consumes it: a second endpoint from the same port fails. */
uint32_t virtual_service_port_create(virtual_service_listener_t listener, uint32_t faults);

/* For a message the peer received: CLOCK_MONOTONIC nanoseconds at the
 * client's send call (0 for any other object). */
uint64_t virtual_service_message_sent_ns(xpc_object_t message);

/* The peer's number: peers are counted from 1 in the order they were made,
 * in this process. */
uint64_t virtual_service_peer_number(xpc_connection_t peer);

/* The service drops the connection, as a daemon that resets: the client's
 * event handler gets XPC_ERROR_CONNECTION_INTERRUPTED, then its replies still
 * due get the same error (on the same queue, in that order), and its next message makes a new peer; this peer
 * gets XPC_ERROR_CONNECTION_INVALID after what it was already sent. */
void virtual_service_peer_interrupt(xpc_connection_t peer);

/* The service answers a message that wants a reply (received on the peer)
 * with one of the two connection errors in the reply's place, as XPC does
 * for a peer that acknowledges a message it does not reply to: the client's
 * reply handler for it gets `error`, and nothing else happens to the
 * connection. */
void virtual_service_peer_reply_error(xpc_connection_t peer, xpc_object_t message, xpc_object_t error);

/* The peer stops taking messages: what the client sends from now on (and
 * its send barriers) waits undelivered, until the client goes away; then it
 * is all delivered, followed by XPC_ERROR_CONNECTION_INVALID. */
void virtual_service_peer_stall(xpc_connection_t peer);

/* The private calls that the tool finds with dlsym, declared here for the
 * stand-in's own tests. The endpoint is returned with a reference and
 * consumes the port; the two other arguments must be 0. The connection is
 * returned with a reference. */
xpc_endpoint_t xpc_endpoint_create_mach_port_4sim(uint32_t port, uint64_t, uint64_t);
xpc_connection_t xpc_connection_create_from_endpoint(xpc_endpoint_t endpoint);
void xpc_connection_enable_sim2host_4sim(xpc_connection_t connection);

#ifdef __cplusplus
}
#endif

#endif
