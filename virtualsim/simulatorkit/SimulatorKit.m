/* The virtual SimulatorKit: the two HID message builders and the legacy HID
   client. The client checks each message's framing, logs it to the device's
   hid.log ("<t> <hex>", t the CLOCK_MONOTONIC nanoseconds at which the send
   call was entered) and completes it on the caller's queue, with the faults
   that the device's "hid" object in devices.json asks for.

   Once the guest HID daemon has started on the device (its dtuhid.started
   file, or "hubAttached": true in the device's entry, which counts as
   started from boot), the guest no longer listens to the legacy keyboard:
   key messages still complete as before, but go to hid-shadowed.log (the
   same line form) instead of hid.log. With "hubAttached": "all" touches go
   there too. */
#import <Foundation/Foundation.h>

#import "virtualsim/VirtualDevice.h"

#include <dispatch/dispatch.h>
#include <mach/mach_time.h>
#include <objc/runtime.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  double x, y;
} VirtualPoint;

static void put32(uint8_t *m, size_t offset, uint32_t v) { memcpy(m + offset, &v, sizeof v); }
static void put64(uint8_t *m, size_t offset, uint64_t v) { memcpy(m + offset, &v, sizeof v); }
static void putDouble(uint8_t *m, size_t offset, double v) { memcpy(m + offset, &v, sizeof v); }

/* 192 bytes: a pattern that shows which bytes a caller copies, the
   arguments at fixed places, and a tail of 0xEE that no caller may use. */
void *IndigoHIDMessageForMouseNSEvent(const VirtualPoint *p1, const VirtualPoint *p2, int32_t a, int32_t b, bool c) {
  uint8_t *m = calloc(192, 1);
  if (!m) return NULL;
  for (size_t k = 0; k < 192; ++k) m[k] = (uint8_t)((k * 7) & 0xFF);
  put32(m, 48, (uint32_t)b);
  put32(m, 52, (uint32_t)a);
  m[56] = c ? 1 : 0;
  m[57] = m[58] = m[59] = 0;
  putDouble(m, 60, p1 ? p1->x : 0.0);
  putDouble(m, 68, p1 ? p1->y : 0.0);
  putDouble(m, 76, p2 ? p2->x : 0.0);
  putDouble(m, 84, p2 ? p2->y : 0.0);
  memset(m + 160, 0xEE, 32);
  return m;
}

/* 176 bytes: one 144-byte key record after the 32-byte header. */
void *IndigoHIDMessageForKeyboardArbitrary(int32_t usage, int32_t direction) {
  uint8_t *m = calloc(176, 1);
  if (!m) return NULL;
  put32(m, 24, 144);
  m[28] = 1;
  put32(m, 32, 1);
  put64(m, 36, mach_absolute_time());
  put32(m, 48, (uint32_t)usage);
  put32(m, 52, (uint32_t)direction);
  return m;
}

static NSError *hidError(NSString *description) {
  NSDictionary *info = [NSDictionary dictionaryWithObject:description forKey:NSLocalizedDescriptionKey];
  return [NSError errorWithDomain:@"VirtualSimulatorKit" code:1 userInfo:info];
}

static uint64_t monotonicNanoseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
}

/* A setting of the device's "hid" object; nil when absent. */
static id setting(NSDictionary *hid, NSString *key, Class kind) {
  id value = [hid objectForKey:key];
  return [value isKindOfClass:kind] ? value : nil;
}

/* Appends "<t> <hex>" to the device's hid.log in one write. (The
   CoreSimulator stand-in has a helper for lines, but its symbols are not
   global; and hex from a C buffer keeps the stand-in's own cost per message
   small next to the tool's.) */
static void logMessage(id<VirtualDevice> device, NSString *fileName, uint64_t entered, const uint8_t *bytes,
                       size_t size) {
  static const char digits[] = "0123456789abcdef";
  char *line = malloc(32 + 2 * size + 2);
  if (!line) return;
  int n = snprintf(line, 32, "%llu ", (unsigned long long)entered);
  for (size_t i = 0; i < size; ++i) {
    line[n++] = digits[bytes[i] >> 4];
    line[n++] = digits[bytes[i] & 0xF];
  }
  line[n++] = '\n';
  NSString *path = VirtualPathIn([device stateDirectory], fileName);
  FILE *f = fopen([path fileSystemRepresentation], "a");
  if (f) {
    fwrite(line, 1, (size_t)n, f);
    fclose(f);
  }
  free(line);
}

/* Whether the guest has stopped listening to this legacy message: keys
   (record kind 1) once the daemon started, touches only under "all". */
static BOOL shadowed(id<VirtualDevice> device, BOOL key) {
  id hub = [[device virtualEntry] objectForKey:@"hubAttached"];
  if ([hub isKindOfClass:[NSString class]] && [hub isEqualToString:@"all"]) return YES;
  if (!key) return NO;
  if ([hub isKindOfClass:[NSNumber class]] && [hub boolValue]) return YES;
  NSString *started = VirtualPathIn([device stateDirectory], @"dtuhid.started");
  return access([started fileSystemRepresentation], F_OK) == 0;
}

/* The record kind of keyboard messages. */
enum { KEY_RECORD = 1 };

/* The size of a message framed as one or two 144-byte records after the
   32-byte header; 0 for any other framing. */
static size_t framedSize(const uint8_t *bytes) {
  uint32_t length;
  memcpy(&length, bytes + 24, sizeof length);
  uint8_t count = bytes[28];
  if (length != 144 || (count != 1 && count != 2)) return 0;
  return 32 + (size_t)count * length;
}

/* The kind of a message's first record. */
static uint32_t recordKind(const uint8_t *bytes) {
  uint32_t kind;
  memcpy(&kind, bytes + 32, sizeof kind);
  return kind;
}

static void sleepMilliseconds(NSInteger ms) {
  if (ms > 0) usleep((useconds_t)ms * 1000);
}

@interface VirtualLegacyHIDClient : NSObject {
  id _device; /* answers the VirtualDevice methods */
  NSDictionary *_faults;
  NSUInteger _sent;
}
- (id)initWithDevice:(id)device error:(NSError **)error;
- (void)sendWithMessage:(void *)message
           freeWhenDone:(BOOL)freeWhenDone
        completionQueue:(dispatch_queue_t)queue
             completion:(void (^)(NSError *))completion;
@end

@implementation VirtualLegacyHIDClient
/* The real class is a Swift class with a module-qualified name, which
   Objective-C source cannot declare: register it under that name as a
   subclass of this one. +load rather than a constructor function: the
   runtime sends it once this class is registered, whereas a constructor may
   run before the module's classes are. */
+ (void)load {
  if (self != [VirtualLegacyHIDClient class] || objc_lookUpClass("SimulatorKit.SimDeviceLegacyHIDClient")) return;
  Class cls = objc_allocateClassPair(self, "SimulatorKit.SimDeviceLegacyHIDClient", 0);
  if (cls) objc_registerClassPair(cls);
}

- (id)initWithDevice:(id)device error:(NSError **)error {
  if (!(self = [super init])) return nil;
  if (![device respondsToSelector:@selector(virtualEntry)] || ![device respondsToSelector:@selector(stateDirectory)]) {
    if (error) *error = hidError(@"not a virtual device");
    [self release];
    return nil;
  }
  NSDictionary *faults = setting([device virtualEntry], @"hid", [NSDictionary class]);
  if ([setting(faults, @"initFails", [NSNumber class]) boolValue]) {
    NSString *text = setting(faults, @"initError", [NSString class]);
    if (text && error) *error = hidError(text);
    [self release];
    return nil;
  }
  _device = [device retain];
  _faults = [(faults ? faults : [NSDictionary dictionary]) retain];
  return self;
}

- (void)dealloc {
  [_device release];
  [_faults release];
  [super dealloc];
}

/* Logs a well-framed message where the guest would hear it, or to the
   shadow log when it no longer listens to that kind. */
- (void)record:(const uint8_t *)bytes size:(size_t)size entered:(uint64_t)entered {
  NSString *file = shadowed(_device, recordKind(bytes) == KEY_RECORD) ? @"hid-shadowed.log" : @"hid.log";
  logMessage(_device, file, entered, bytes, size);
}

/* The "completionError" fault, from the "failFrom"-th message on (the
   first by default); nil when there is none. */
- (NSError *)faultForMessage:(NSUInteger)number {
  NSString *text = setting(_faults, @"completionError", [NSString class]);
  NSNumber *failFrom = setting(_faults, @"failFrom", [NSNumber class]);
  return text && number >= (NSUInteger)(failFrom ? [failFrom integerValue] : 1) ? hidError(text) : nil;
}

/* Completes on the caller's queue, after "completionMs" when set. */
- (void)complete:(void (^)(NSError *))completion withError:(NSError *)error onQueue:(dispatch_queue_t)queue {
  [error retain];
  /* The block (and with it the completion) is copied by dispatch. */
  dispatch_block_t complete = ^{
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    completion(error);
    [error release];
    [pool drain];
  };
  NSInteger delay = [setting(_faults, @"completionMs", [NSNumber class]) integerValue];
  if (delay > 0) {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, (int64_t)delay * (int64_t)NSEC_PER_MSEC), queue, complete);
  } else {
    dispatch_async(queue, complete);
  }
}

- (void)sendWithMessage:(void *)message
           freeWhenDone:(BOOL)freeWhenDone
        completionQueue:(dispatch_queue_t)queue
             completion:(void (^)(NSError *))completion {
  uint64_t entered = monotonicNanoseconds();
  NSUInteger number = ++_sent;
  size_t size = framedSize(message);
  NSError *error = nil;
  if (size == 0) {
    error = hidError(@"malformed message");
  } else {
    [self record:message size:size entered:entered];
    error = [self faultForMessage:number];
  }
  if (freeWhenDone) free(message);

  sleepMilliseconds([setting(_faults, @"sendCallMs", [NSNumber class]) integerValue]);
  if ([setting(_faults, @"neverComplete", [NSNumber class]) boolValue] || !completion) return;
  [self complete:completion withError:error onQueue:queue];
}
@end
