/* Linux stand-in for the part of libxpc the tool uses: dictionaries of
 * strings, booleans, 64-bit unsigned integers, doubles and dictionaries;
 * connections made from endpoints, with their event handlers and replies on
 * dispatch queues; the two connection errors; retain and release. Apple's
 * names and signatures in their plain C and C++ form (objects are untyped
 * pointers, connections and endpoints struct pointers), so that the same
 * code builds against either.
 *
 * There are deliberately no signed-integer calls: every integer the tool
 * sends is an unsigned 64-bit value, and a signed one fails to compile here.
 *
 * The private calls that make an endpoint from a simulator's port and open a
 * connection from it are exported by the library but declared nowhere
 * here: the tool finds them at run time, as it must on macOS. */
#ifndef GLIMRA_COMPAT_XPC_XPC_H
#define GLIMRA_COMPAT_XPC_XPC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <dispatch/dispatch.h>

#ifndef __BLOCKS__
#error "xpc.h needs blocks (-fblocks)"
#endif

typedef void *xpc_object_t;
typedef struct _xpc_connection_s *xpc_connection_t;
typedef struct _xpc_endpoint_s *xpc_endpoint_t;
typedef const struct _xpc_type_s *xpc_type_t;
typedef void (^xpc_handler_t)(xpc_object_t object);
typedef bool (^xpc_dictionary_applier_t)(const char *key, xpc_object_t value);

#ifdef __cplusplus
extern "C" {
#endif

/* Types: compare xpc_get_type's result with these addresses. */
extern const struct _xpc_type_s _xpc_type_dictionary;
extern const struct _xpc_type_s _xpc_type_error;
extern const struct _xpc_type_s _xpc_type_connection;
extern const struct _xpc_type_s _xpc_type_endpoint;
extern const struct _xpc_type_s _xpc_type_string;
extern const struct _xpc_type_s _xpc_type_bool;
extern const struct _xpc_type_s _xpc_type_uint64;
extern const struct _xpc_type_s _xpc_type_double;
#define XPC_TYPE_DICTIONARY (&_xpc_type_dictionary)
#define XPC_TYPE_ERROR (&_xpc_type_error)
#define XPC_TYPE_CONNECTION (&_xpc_type_connection)
#define XPC_TYPE_ENDPOINT (&_xpc_type_endpoint)
#define XPC_TYPE_STRING (&_xpc_type_string)
#define XPC_TYPE_BOOL (&_xpc_type_bool)
#define XPC_TYPE_UINT64 (&_xpc_type_uint64)
#define XPC_TYPE_DOUBLE (&_xpc_type_double)

xpc_type_t xpc_get_type(xpc_object_t object);

/* The connection errors: dictionaries of type XPC_TYPE_ERROR that live for
 * the whole process (retain and release do nothing to them). Their text is
 * under XPC_ERROR_KEY_DESCRIPTION. */
extern const struct _xpc_dictionary_s _xpc_error_connection_interrupted;
extern const struct _xpc_dictionary_s _xpc_error_connection_invalid;
#define XPC_ERROR_CONNECTION_INTERRUPTED ((xpc_object_t)&_xpc_error_connection_interrupted)
#define XPC_ERROR_CONNECTION_INVALID ((xpc_object_t)&_xpc_error_connection_invalid)
extern const char *const _xpc_error_key_description;
#define XPC_ERROR_KEY_DESCRIPTION _xpc_error_key_description

/* Objects. A new object has one reference; the last release frees it. */
xpc_object_t xpc_retain(xpc_object_t object);
void xpc_release(xpc_object_t object);
/* A text for people; malloc'd, the caller frees it. */
char *xpc_copy_description(xpc_object_t object);

/* Values. */
xpc_object_t xpc_bool_create(bool value);
bool xpc_bool_get_value(xpc_object_t xbool);
xpc_object_t xpc_uint64_create(uint64_t value);
uint64_t xpc_uint64_get_value(xpc_object_t xuint);
xpc_object_t xpc_double_create(double value);
double xpc_double_get_value(xpc_object_t xdouble);
xpc_object_t xpc_string_create(const char *string);
const char *xpc_string_get_string_ptr(xpc_object_t xstring);

/* Dictionaries. A dictionary holds a reference to each value set in it;
 * the getters return borrowed references (or NULL, false, 0 when the key is
 * missing or holds another type). */
xpc_object_t xpc_dictionary_create(const char *const *keys, const xpc_object_t *values, size_t count);
xpc_object_t xpc_dictionary_create_reply(xpc_object_t original);
void xpc_dictionary_set_value(xpc_object_t xdict, const char *key, xpc_object_t value);
void xpc_dictionary_set_string(xpc_object_t xdict, const char *key, const char *string);
void xpc_dictionary_set_bool(xpc_object_t xdict, const char *key, bool value);
void xpc_dictionary_set_uint64(xpc_object_t xdict, const char *key, uint64_t value);
void xpc_dictionary_set_double(xpc_object_t xdict, const char *key, double value);
xpc_object_t xpc_dictionary_get_value(xpc_object_t xdict, const char *key);
const char *xpc_dictionary_get_string(xpc_object_t xdict, const char *key);
bool xpc_dictionary_get_bool(xpc_object_t xdict, const char *key);
uint64_t xpc_dictionary_get_uint64(xpc_object_t xdict, const char *key);
double xpc_dictionary_get_double(xpc_object_t xdict, const char *key);
size_t xpc_dictionary_get_count(xpc_object_t xdict);
/* Calls the applier for each entry until it returns false; true if it
 * never did. */
bool xpc_dictionary_apply(xpc_object_t xdict, xpc_dictionary_applier_t applier);

/* Connections. */
void xpc_connection_set_target_queue(xpc_connection_t connection, dispatch_queue_t targetq);
void xpc_connection_set_event_handler(xpc_connection_t connection, xpc_handler_t handler);
void xpc_connection_resume(xpc_connection_t connection);
void xpc_connection_send_message(xpc_connection_t connection, xpc_object_t message);
void xpc_connection_send_barrier(xpc_connection_t connection, dispatch_block_t barrier);
void xpc_connection_send_message_with_reply(xpc_connection_t connection, xpc_object_t message,
                                            dispatch_queue_t replyq, xpc_handler_t handler);
void xpc_connection_cancel(xpc_connection_t connection);

#ifdef __cplusplus
}
#endif

#endif
