// The libxpc subset (first cut: the entry points only).
#include <xpc/xpc.h>

#include <cstdlib>
#include <cstring>

struct _xpc_type_s {
  const char *name;
};
struct _xpc_dictionary_s {
  int unused;
};

extern "C" {

const struct _xpc_type_s _xpc_type_dictionary{"dictionary"};
const struct _xpc_type_s _xpc_type_error{"error"};
const struct _xpc_type_s _xpc_type_connection{"connection"};
const struct _xpc_type_s _xpc_type_endpoint{"endpoint"};
const struct _xpc_type_s _xpc_type_string{"string"};
const struct _xpc_type_s _xpc_type_bool{"bool"};
const struct _xpc_type_s _xpc_type_uint64{"uint64"};
const struct _xpc_type_s _xpc_type_double{"double"};
const struct _xpc_dictionary_s _xpc_error_connection_interrupted{0};
const struct _xpc_dictionary_s _xpc_error_connection_invalid{0};
const char *const _xpc_error_key_description = "XPCErrorDescription";

xpc_type_t xpc_get_type(xpc_object_t) { return nullptr; }
xpc_object_t xpc_retain(xpc_object_t object) { return object; }
void xpc_release(xpc_object_t) {}
char *xpc_copy_description(xpc_object_t) { return strdup(""); }
xpc_object_t xpc_bool_create(bool) { return nullptr; }
bool xpc_bool_get_value(xpc_object_t) { return false; }
xpc_object_t xpc_uint64_create(uint64_t) { return nullptr; }
uint64_t xpc_uint64_get_value(xpc_object_t) { return 0; }
xpc_object_t xpc_double_create(double) { return nullptr; }
double xpc_double_get_value(xpc_object_t) { return 0; }
xpc_object_t xpc_string_create(const char *) { return nullptr; }
const char *xpc_string_get_string_ptr(xpc_object_t) { return nullptr; }
xpc_object_t xpc_dictionary_create(const char *const *, const xpc_object_t *, size_t) { return nullptr; }
xpc_object_t xpc_dictionary_create_reply(xpc_object_t) { return nullptr; }
void xpc_dictionary_set_value(xpc_object_t, const char *, xpc_object_t) {}
void xpc_dictionary_set_string(xpc_object_t, const char *, const char *) {}
void xpc_dictionary_set_bool(xpc_object_t, const char *, bool) {}
void xpc_dictionary_set_uint64(xpc_object_t, const char *, uint64_t) {}
void xpc_dictionary_set_double(xpc_object_t, const char *, double) {}
xpc_object_t xpc_dictionary_get_value(xpc_object_t, const char *) { return nullptr; }
const char *xpc_dictionary_get_string(xpc_object_t, const char *) { return nullptr; }
bool xpc_dictionary_get_bool(xpc_object_t, const char *) { return false; }
uint64_t xpc_dictionary_get_uint64(xpc_object_t, const char *) { return 0; }
double xpc_dictionary_get_double(xpc_object_t, const char *) { return 0; }
size_t xpc_dictionary_get_count(xpc_object_t) { return 0; }
bool xpc_dictionary_apply(xpc_object_t, xpc_dictionary_applier_t) { return true; }
void xpc_connection_set_target_queue(xpc_connection_t, dispatch_queue_t) {}
void xpc_connection_set_event_handler(xpc_connection_t, xpc_handler_t) {}
void xpc_connection_resume(xpc_connection_t) {}
void xpc_connection_send_message(xpc_connection_t, xpc_object_t) {}
void xpc_connection_send_barrier(xpc_connection_t, dispatch_block_t) {}
void xpc_connection_send_message_with_reply(xpc_connection_t, xpc_object_t, dispatch_queue_t, xpc_handler_t) {}
void xpc_connection_cancel(xpc_connection_t) {}

xpc_endpoint_t xpc_endpoint_create_mach_port_4sim(uint32_t, uint64_t, uint64_t) { return nullptr; }
xpc_connection_t xpc_connection_create_from_endpoint(xpc_endpoint_t) { return nullptr; }
void xpc_connection_enable_sim2host_4sim(xpc_connection_t) {}

}  // extern "C"
