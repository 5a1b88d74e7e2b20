/* A client of the virtual CoreSimulator's guest HID service, for the
   end-to-end tests of the virtual simulator itself (the tool's own
   transport is tested through the tool). It loads the virtual CoreSimulator
   of the build's system root, takes the first device of D's device set,
   and runs one command:

     dtuhid_client D lookup N [SERVICE]
       N lookups, one line each: "port", "port no-endpoint",
       "port no-connection", "0 <error domain> <error code>", or "no-lookup"
       when the device has no lookup call.
     dtuhid_client D session
       one connection, opened as the tool's transport opens it; the probe,
       awaited, and after the 200 ms tail a key down and up, each followed
       by an awaited send barrier; then the process exits at once (no drain,
       no cancel). Prints "reply", or "no-reply" when none came in 5 s. */
#import <Foundation/Foundation.h>

#include <dispatch/dispatch.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xpc/virtual_service.h>
#include <xpc/xpc.h>

#include "virtualsim/dtuhid_daemon.h"

typedef unsigned int (*LookupFunction)(id, SEL, NSString *, NSError **);

static id firstDevice(const char *developerDir) {
  NSString *path = [NSString stringWithFormat:@"%s/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator",
                                              GLIMRA_SYSTEM_ROOT_DIR];
  if (!dlopen([path fileSystemRepresentation], RTLD_NOW)) {
    fprintf(stderr, "dtuhid_client: %s\n", dlerror());
    exit(2);
  }
  Class contextClass = NSClassFromString(@"SimServiceContext");
  id context = [contextClass performSelector:@selector(sharedServiceContextForDeveloperDir:error:)
                                  withObject:[NSString stringWithUTF8String:developerDir]
                                  withObject:nil];
  id set = [context performSelector:@selector(defaultDeviceSetWithError:) withObject:nil];
  NSArray *devices = [set performSelector:@selector(devices)];
  if ([devices count] == 0) {
    fprintf(stderr, "dtuhid_client: no device\n");
    exit(2);
  }
  return [devices objectAtIndex:0];
}

static unsigned int lookup(id device, NSString *service, NSError **error) {
  SEL selector = @selector(lookup:error:);
  LookupFunction f = (LookupFunction)[device methodForSelector:selector];
  return f(device, selector, service, error);
}

static xpc_object_t message(bool barrier, uint64_t usage, uint64_t state) {
  xpc_object_t payload = xpc_dictionary_create(NULL, NULL, 0);
  xpc_dictionary_set_uint64(payload, "usageCode", usage);
  xpc_dictionary_set_uint64(payload, "state", state);
  xpc_object_t m = xpc_dictionary_create(NULL, NULL, 0);
  xpc_dictionary_set_string(m, "messageType", "IndigoKeyboardButtonEvent");
  xpc_dictionary_set_bool(m, "isBarrier", barrier);
  xpc_dictionary_set_string(m, "featureIdentifier", VIRTUAL_DTUHID_SERVICE);
  xpc_dictionary_set_value(m, "payload", payload);
  xpc_release(payload);
  return m;
}

static int lookups(id device, int count, NSString *service) {
  if (![device respondsToSelector:@selector(lookup:error:)]) {
    printf("no-lookup\n");
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    NSError *error = nil;
    unsigned int port = lookup(device, service, &error);
    if (port == 0) {
      printf("0 %s %ld\n", [[error domain] UTF8String], (long)[error code]);
      continue;
    }
    xpc_endpoint_t endpoint = xpc_endpoint_create_mach_port_4sim(port, 0, 0);
    xpc_connection_t connection = endpoint ? xpc_connection_create_from_endpoint(endpoint) : NULL;
    printf(!endpoint ? "port no-endpoint\n" : !connection ? "port no-connection\n" : "port\n");
    if (connection) {
      xpc_connection_resume(connection);
      xpc_connection_cancel(connection);
      xpc_release(connection);
    }
    if (endpoint) xpc_release(endpoint);
  }
  return 0;
}

static int session(id device) {
  NSError *error = nil;
  unsigned int port = lookup(device, @VIRTUAL_DTUHID_SERVICE, &error);
  xpc_endpoint_t endpoint = xpc_endpoint_create_mach_port_4sim(port, 0, 0);
  xpc_connection_t connection = xpc_connection_create_from_endpoint(endpoint);
  dispatch_queue_t queue = dispatch_queue_create("dev.glimra.test.client", DISPATCH_QUEUE_SERIAL);
  xpc_connection_set_target_queue(connection, queue);
  xpc_connection_set_event_handler(connection, ^(xpc_object_t event) {
  });
  xpc_connection_enable_sim2host_4sim(connection);
  xpc_connection_resume(connection);
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  xpc_object_t probe = message(true, 0, 2);
  xpc_connection_send_message_with_reply(connection, probe, queue, ^(xpc_object_t reply) {
    dispatch_semaphore_signal(done);
  });
  xpc_release(probe);
  if (dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 5 * (int64_t)NSEC_PER_SEC)) != 0) {
    printf("no-reply\n");
    return 0;
  }
  printf("reply\n");
  fflush(stdout);
  usleep(200 * 1000);
  for (uint64_t state = 1; state <= 2; ++state) {
    xpc_object_t m = message(false, 4, state);
    xpc_connection_send_message(connection, m);
    xpc_release(m);
    xpc_connection_send_barrier(connection, ^{
      dispatch_semaphore_signal(done);
    });
    dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 5 * (int64_t)NSEC_PER_SEC));
  }
  exit(0);
}

int main(int argc, char **argv) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  if (argc < 3) {
    fprintf(stderr, "usage: dtuhid_client D lookup N [SERVICE] | D session\n");
    return 2;
  }
  id device = firstDevice(argv[1]);
  int status = 2;
  if (strcmp(argv[2], "lookup") == 0 && argc >= 4) {
    NSString *service = argc >= 5 ? [NSString stringWithUTF8String:argv[4]] : @VIRTUAL_DTUHID_SERVICE;
    status = lookups(device, atoi(argv[3]), service);
  } else if (strcmp(argv[2], "session") == 0) {
    status = session(device);
  }
  [pool drain];
  return status;
}
