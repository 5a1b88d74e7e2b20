/* The virtual CoreSimulator: a service context per developer directory D,
   whose default device set is read from D/VirtualSimulator/devices.json.
   A device whose entry has an "accessibility" or an "app" object also
   answers accessibility requests (SimAccessibleDevice below). A booted device whose
   entry has a "dtuhid" object vends the guest HID daemon's digitizer
   service through lookup:error: (see virtualsim/dtuhid_daemon.h). */
#import <Foundation/Foundation.h>

#import "virtualsim/VirtualDevice.h"
#include "virtualsim/dtuhid_daemon.h"
#include "virtualsim/virtual_app.h"

#include <dispatch/dispatch.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

@interface SimDevice : NSObject <VirtualDevice> {
  NSDictionary *_entry;
  NSString *_setDirectory;
}
- (id)initWithEntry:(NSDictionary *)entry setDirectory:(NSString *)directory;
- (id)stateStr;
@end

@implementation SimDevice
- (id)initWithEntry:(NSDictionary *)entry setDirectory:(NSString *)directory {
  if ((self = [super init])) {
    _entry = [entry retain];
    _setDirectory = [directory copy];
  }
  return self;
}
- (void)dealloc {
  [_entry release];
  [_setDirectory release];
  [super dealloc];
}
- (NSString *)udid {
  id udid = [_entry objectForKey:@"udid"];
  return [udid isKindOfClass:[NSString class]] ? udid : @"unknown";
}
/* The UDID as CoreSimulator gives it: an NSUUID, made from the udid text;
   nil when that text is no UUID (such a device can't be chosen by UDID). */
- (NSUUID *)UDID {
  id udid = [_entry objectForKey:@"udid"];
  if (![udid isKindOfClass:[NSString class]]) return nil;
  return [[[NSUUID alloc] initWithUUIDString:udid] autorelease];
}
- (NSDictionary *)virtualEntry {
  return _entry;
}
- (NSString *)stateDirectory {
  NSString *dir = VirtualPathIn(_setDirectory, [self udid]);
  mkdir([dir fileSystemRepresentation], 0755);
  return dir;
}
/* The state as devices.json gives it: a text, a number, or nil for null or
   a missing state. */
- (id)stateStr {
  id state = [_entry objectForKey:@"state"];
  return state == [NSNull null] ? nil : state;
}
- (NSString *)description {
  return [NSString stringWithFormat:@"<SimDevice %@ %@>", [self udid], [self stateStr]];
}
- (NSDictionary *)dtuhidSettings {
  id dtuhid = [_entry objectForKey:@"dtuhid"];
  return [dtuhid isKindOfClass:[NSDictionary class]] ? dtuhid : nil;
}
/* "noLookup": true makes a device of a CoreSimulator without the call. */
- (BOOL)respondsToSelector:(SEL)selector {
  if (sel_isEqual(selector, @selector(lookup:error:)) &&
      [[[self dtuhidSettings] objectForKey:@"noLookup"] isKindOfClass:[NSNumber class]] &&
      [[[self dtuhidSettings] objectForKey:@"noLookup"] boolValue])
    return NO;
  return [super respondsToSelector:selector];
}
- (BOOL)isBooted {
  id state = [self stateStr];
  if ([state isKindOfClass:[NSNumber class]]) return [state intValue] == 3;
  return [state isKindOfClass:[NSString class]] && [state isEqualToString:@"Booted"];
}
/* CoreSimulator's answer for a service the device does not vend, which is
   also its answer to every lookup before the boot completes: no port, and
   error 405 of its own domain. Any other failure (a job being respawned)
   is another code. */
static NSError *simError(NSInteger code, NSString *description) {
  NSDictionary *info = [NSDictionary dictionaryWithObject:description forKey:NSLocalizedDescriptionKey];
  return [NSError errorWithDomain:@"com.apple.CoreSimulator.SimError" code:code userInfo:info];
}
static uint64_t unsignedSetting(NSDictionary *settings, NSString *key, uint64_t otherwise) {
  id value = [settings objectForKey:key];
  if (![value isKindOfClass:[NSNumber class]] || [value doubleValue] < 0) return otherwise;
  return [value unsignedLongLongValue];
}
static bool flagSetting(NSDictionary *settings, NSString *key) {
  id value = [settings objectForKey:key];
  return [value isKindOfClass:[NSNumber class]] && [value boolValue];
}
- (unsigned int)lookup:(NSString *)name error:(NSError **)error {
  NSDictionary *dtuhid = [self dtuhidSettings];
  if (!dtuhid || ![self isBooted] || ![name isKindOfClass:[NSString class]] ||
      ![name isEqualToString:@VIRTUAL_DTUHID_SERVICE]) {
    if (error) *error = simError(405, [NSString stringWithFormat:@"Service %@ is not vended by the device", name]);
    return 0;
  }
  struct VirtualDTUHIDSettings s;
  VirtualDTUHIDSettingsInit(&s);
  s.replyMs = unsignedSetting(dtuhid, @"replyMs", s.replyMs);
  s.setupMs = unsignedSetting(dtuhid, @"setupMs", s.setupMs);
  s.handleMs = unsignedSetting(dtuhid, @"handleMs", s.handleMs);
  s.interruptAfter = unsignedSetting(dtuhid, @"interruptAfter", 0);
  s.stallAfter = unsignedSetting(dtuhid, @"stallAfter", 0);
  s.unansweredProbes = unsignedSetting(dtuhid, @"unansweredProbes", 0);
  s.lookupFailures = unsignedSetting(dtuhid, @"lookupFailures", 0);
  s.silent = flagSetting(dtuhid, @"silent");
  s.endpointFails = flagSetting(dtuhid, @"endpointFails");
  s.connectionFails = flagSetting(dtuhid, @"connectionFails");
  unsigned int port = VirtualDTUHIDLookup([[self stateDirectory] fileSystemRepresentation], &s);
  if (port == 0 && error) *error = simError(2, [NSString stringWithFormat:@"Lookup of %@ failed: its job is being respawned", name]);
  return port;
}
@end

void VirtualDeviceAppendLine(id<VirtualDevice> device, NSString *fileName, NSString *line) {
  NSString *path = VirtualPathIn([device stateDirectory], fileName);
  FILE *f = fopen([path fileSystemRepresentation], "a");
  if (!f) return;
  fprintf(f, "%s\n", [line UTF8String]);
  fclose(f);
}

/* The device's accessibility request service. Its settings are the entry's
   "accessibility" object:
     "frontmost": the frontmost application's element, or null for none;
     "responseMs": N delays each response by N ms;
     "neverRespond": true never calls the completion.
   An "app" object in the entry takes the place of "frontmost": the
   frontmost element is then the app's current screen, replayed from the
   device's HID logs at each request for the frontmost element (see
   virtualsim/app.h).
   A request names the frontmost application or one attribute of the element
   at a path ("root", "root/3/1", ...; see the virtual translation framework).
   The response is {"value": v} with the attribute's JSON value, or {} when
   the element has no such attribute. Responses run on the given queue, and
   every one appends its line to D/VirtualSimulator/<udid>/ax.log first:
   "frontmost", or "<path> <attribute>". */
@interface SimAccessibleDevice : SimDevice {
  FILE *_axLog;
  pthread_mutex_t _axLogLock;
  NSMutableDictionary *_valuesByPath; /* each path asked for so far, and its value */
  id _frontmost;                      /* the root served since the last request for it */
  BOOL _frontmostRead;
  pthread_mutex_t _pathLock;
}
- (void)sendAccessibilityRequestAsync:(id)request
                      completionQueue:(dispatch_queue_t)queue
                    completionHandler:(void (^)(id response))completion;
@end

static BOOL isIndex(NSString *part) {
  NSUInteger n = [part length];
  if (n == 0) return NO;
  for (NSUInteger i = 0; i < n; ++i) {
    unichar c = [part characterAtIndex:i];
    if (c < '0' || c > '9') return NO;
  }
  return YES;
}

/* One step below a JSON value: an index steps into an element's children or
   an array's items, a name into an object's member. */
static id step(id current, NSString *part) {
  if (isIndex(part)) {
    id list = [current isKindOfClass:[NSDictionary class]] ? [current objectForKey:@"accessibilityChildren"] : current;
    NSUInteger index = (NSUInteger)[part longLongValue];
    return ([list isKindOfClass:[NSArray class]] && index < [list count]) ? [list objectAtIndex:index] : nil;
  }
  return [current isKindOfClass:[NSDictionary class]] ? [current objectForKey:part] : nil;
}

/* A text part of a request, by message: the request is the translator's
   object, and what it does not answer reads as nil. */
static NSString *requestPart(id request, SEL part) {
  if (![request respondsToSelector:part]) return nil;
  id value = [request performSelector:part];
  return [value isKindOfClass:[NSString class]] ? value : nil;
}

@implementation SimAccessibleDevice
- (id)initWithEntry:(NSDictionary *)entry setDirectory:(NSString *)directory {
  if ((self = [super initWithEntry:entry setDirectory:directory])) {
    pthread_mutex_init(&_axLogLock, NULL);
    pthread_mutex_init(&_pathLock, NULL);
  }
  return self;
}
- (void)dealloc {
  [_valuesByPath release];
  [_frontmost release];
  if (_axLog) fclose(_axLog);
  pthread_mutex_destroy(&_axLogLock);
  pthread_mutex_destroy(&_pathLock);
  [super dealloc];
}
- (NSDictionary *)accessibilitySettings {
  return [_entry objectForKey:@"accessibility"];
}
/* Kept open and buffered: a large tree makes tens of thousands of requests,
   and a write for each would weigh on every one of them. The buffer goes to
   the file when it fills, when the device goes and when the process exits
   (exit flushes every open stream). */
- (void)appendAccessibilityLog:(const char *)line {
  pthread_mutex_lock(&_axLogLock);
  if (!_axLog) {
    NSString *path = VirtualPathIn([self stateDirectory], @"ax.log");
    _axLog = fopen([path fileSystemRepresentation], "a");
  }
  if (_axLog) {
    fputs(line, _axLog);
    fputc('\n', _axLog);
  }
  pthread_mutex_unlock(&_axLogLock);
}
/* The JSON value at a path ("root", "root/3/1", ...) below the frontmost
   element, or nil. The paths asked for last are remembered, so that the
   requests of a walk from the root down each take one step; a few hundred
   of them cover the ancestors of wherever a walk is, and keep the device's
   own memory small next to what the tool holds. */
- (id)valueAtPath:(NSString *)path {
  if (!_valuesByPath) _valuesByPath = [[NSMutableDictionary alloc] init];
  if ([_valuesByPath count] > 256) [_valuesByPath removeAllObjects];
  id value = [_valuesByPath objectForKey:path];
  if (value) return value == [NSNull null] ? nil : value;
  if ([path isEqualToString:@"root"]) {
    if (!_frontmostRead) [self readFrontmost];
    value = _frontmost;
  } else {
    NSRange slash = [path rangeOfString:@"/" options:NSBackwardsSearch];
    if (slash.location == NSNotFound) return nil;
    id parent = [self valueAtPath:[path substringToIndex:slash.location]];
    value = parent ? step(parent, [path substringFromIndex:slash.location + 1]) : nil;
  }
  [_valuesByPath setObject:value ? value : [NSNull null] forKey:path];
  return value;
}
/* The app's current screen: the device's "app" object, replayed over what
   landed on the device. The daemon of this process first handles what it
   took, so that the screen answers every input sent before the request. */
- (id)appScreen:(id)app {
  NSData *data = [app isKindOfClass:[NSDictionary class]] ? [NSJSONSerialization dataWithJSONObject:app
                                                                                              options:0
                                                                                                error:NULL]
                                                          : nil;
  NSString *text = data ? [[[NSString alloc] initWithData:data encoding:NSUTF8StringEncoding] autorelease] : nil;
  const char *directory = [[self stateDirectory] fileSystemRepresentation];
  VirtualDTUHIDSettle(directory, 1000);
  char *screen = VirtualAppFrontmostJSON(text ? [text UTF8String] : NULL, directory, [[self udid] UTF8String]);
  if (!screen) return nil;
  NSData *json = [NSData dataWithBytes:screen length:strlen(screen)];
  free(screen);
  id root = [NSJSONSerialization JSONObjectWithData:json options:0 error:NULL];
  return [root isKindOfClass:[NSDictionary class]] ? root : nil;
}
/* Under the path lock: the frontmost element as it is now, which every
   request of this capture reads; the values remembered from the last
   capture go, so that a batch reads the new screen. */
- (void)readFrontmost {
  id app = [_entry objectForKey:@"app"];
  id root = app ? [self appScreen:app] : [[self accessibilitySettings] objectForKey:@"frontmost"];
  if (root == [NSNull null]) root = nil;
  [_valuesByPath removeAllObjects];
  [root retain];
  [_frontmost release];
  _frontmost = root;
  _frontmostRead = YES;
}
/* The response to a request, retained, and its log line, a C string that
   the caller frees. */
- (id)answer:(id)request line:(char **)line {
  if ([requestPart(request, @selector(requestType)) isEqualToString:@"frontmost"]) {
    *line = strdup("frontmost");
    pthread_mutex_lock(&_pathLock);
    [self readFrontmost];
    id app = [[_frontmost retain] autorelease];
    pthread_mutex_unlock(&_pathLock);
    return [[NSDictionary alloc] initWithObjectsAndKeys:app ? app : [NSNull null], @"value", nil];
  }
  NSString *path = requestPart(request, @selector(path));
  NSString *attribute = requestPart(request, @selector(attributeName));
  const char *pathText = path ? [path UTF8String] : "(null)";
  const char *attributeText = attribute ? [attribute UTF8String] : "(null)";
  size_t size = strlen(pathText) + strlen(attributeText) + 2;
  *line = malloc(size);
  snprintf(*line, size, "%s %s", pathText, attributeText);
  pthread_mutex_lock(&_pathLock);
  id element = path ? [[self valueAtPath:path] retain] : nil;
  pthread_mutex_unlock(&_pathLock);
  [element autorelease];
  id value = (attribute && [element isKindOfClass:[NSDictionary class]]) ? [element objectForKey:attribute] : nil;
  return value ? [[NSDictionary alloc] initWithObjectsAndKeys:value, @"value", nil] : [[NSDictionary alloc] init];
}
- (void)sendAccessibilityRequestAsync:(id)request
                      completionQueue:(dispatch_queue_t)queue
                    completionHandler:(void (^)(id response))completion {
  NSDictionary *settings = [self accessibilitySettings];
  id never = [settings objectForKey:@"neverRespond"];
  if ([never isKindOfClass:[NSNumber class]] && [never boolValue]) return;
  id delay = [settings objectForKey:@"responseMs"];
  long long ms = [delay isKindOfClass:[NSNumber class]] ? [delay longLongValue] : 0;

  char *line = NULL;
  id response = [self answer:request line:&line];
  /* Captured objects are not retained by the blocks runtime here: the
     block owns these references and the one to the device. */
  [self retain];
  void (^respond)(void) = ^{
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    [self appendAccessibilityLog:line];
    completion(response);
    free(line);
    [response release];
    [self release];
    [pool drain];
  };
  if (ms > 0) {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, ms * (long long)NSEC_PER_MSEC), queue, respond);
  } else {
    dispatch_async(queue, respond);
  }
}
@end

@interface SimDeviceSet : NSObject {
  id _devices;
}
- (id)initWithDevices:(id)devices;
- (id)devices;
@end

@implementation SimDeviceSet
- (id)initWithDevices:(id)devices {
  if ((self = [super init])) _devices = [devices retain];
  return self;
}
- (void)dealloc {
  [_devices release];
  [super dealloc];
}
- (id)devices {
  return _devices;
}
@end

@interface SimServiceContext : NSObject {
  NSString *_setDirectory;
}
+ (id)sharedServiceContextForDeveloperDir:(NSString *)developerDir error:(NSError **)error;
- (id)defaultDeviceSetWithError:(NSError **)error;
@end

@implementation SimServiceContext
+ (id)sharedServiceContextForDeveloperDir:(NSString *)developerDir error:(NSError **)error {
  NSString *dir = VirtualPathIn(developerDir, @"VirtualSimulator");
  struct stat st;
  if (stat([dir fileSystemRepresentation], &st) != 0 || !S_ISDIR(st.st_mode)) return nil;
  SimServiceContext *context = [[[self alloc] init] autorelease];
  context->_setDirectory = [dir copy];
  return context;
}
- (void)dealloc {
  [_setDirectory release];
  [super dealloc];
}
- (id)defaultDeviceSetWithError:(NSError **)error {
  NSData *data = [NSData dataWithContentsOfFile:VirtualPathIn(_setDirectory, @"devices.json")];
  if (!data) return nil;
  id json = [NSJSONSerialization JSONObjectWithData:data options:0 error:NULL];
  if (![json isKindOfClass:[NSDictionary class]]) return nil;
  id devices = [json objectForKey:@"devices"];
  if ([devices isKindOfClass:[NSArray class]]) {
    NSMutableArray *list = [NSMutableArray array];
    for (id entry in devices) {
      if ([entry isKindOfClass:[NSDictionary class]]) {
        Class cls = ([[entry objectForKey:@"accessibility"] isKindOfClass:[NSDictionary class]] ||
                     [entry objectForKey:@"app"])
                        ? [SimAccessibleDevice class]
                        : [SimDevice class];
        SimDevice *device = [[cls alloc] initWithEntry:entry setDirectory:_setDirectory];
        [list addObject:device];
        [device release];
      } else {
        [list addObject:entry];
      }
    }
    devices = list;
  }
  return [[[SimDeviceSet alloc] initWithDevices:devices] autorelease];
}
@end
