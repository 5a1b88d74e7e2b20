/* The virtual CoreSimulator: a service context per developer directory D,
   whose default device set is read from D/VirtualSimulator/devices.json.
   A device whose entry has an "accessibility" object also answers
   accessibility requests (SimAccessibleDevice below). */
#import <Foundation/Foundation.h>

#import "virtualsim/VirtualDevice.h"

#include <dispatch/dispatch.h>
#include <pthread.h>
#include <stdio.h>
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
- (NSDictionary *)virtualEntry {
  return _entry;
}
- (NSString *)stateDirectory {
  NSString *dir = [_setDirectory stringByAppendingPathComponent:[self udid]];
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
@end

void VirtualDeviceAppendLine(id<VirtualDevice> device, NSString *fileName, NSString *line) {
  NSString *path = [[device stateDirectory] stringByAppendingPathComponent:fileName];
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
   A request names the frontmost application or one attribute of the element
   at a path ("root", "root/3/1", ...; see the virtual translation framework).
   The response is {"value": v} with the attribute's JSON value, or {} when
   the element has no such attribute. Responses run on the given queue, and
   every one appends its line to D/VirtualSimulator/<udid>/ax.log first:
   "frontmost", or "<path> <attribute>". */
@interface SimAccessibleDevice : SimDevice {
  FILE *_axLog;
  pthread_mutex_t _axLogLock;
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

/* The JSON value at a path below the frontmost element: an index steps
   into an element's children or an array's items, a name into an object's
   member. */
static id valueAtPath(id root, NSString *path) {
  NSArray *parts = [path componentsSeparatedByString:@"/"];
  if ([parts count] == 0 || ![[parts objectAtIndex:0] isEqualToString:@"root"]) return nil;
  id current = root;
  for (NSUInteger i = 1; i < [parts count] && current; ++i) {
    NSString *part = [parts objectAtIndex:i];
    if (isIndex(part)) {
      id list = [current isKindOfClass:[NSDictionary class]] ? [current objectForKey:@"accessibilityChildren"] : current;
      NSUInteger index = (NSUInteger)[part longLongValue];
      current = ([list isKindOfClass:[NSArray class]] && index < [list count]) ? [list objectAtIndex:index] : nil;
    } else {
      current = [current isKindOfClass:[NSDictionary class]] ? [current objectForKey:part] : nil;
    }
  }
  return current;
}

static id readKey(id object, NSString *key) {
  @try {
    id value = [object valueForKey:key];
    return [value isKindOfClass:[NSString class]] ? value : nil;
  } @catch (id e) {
    return nil;
  }
}

@implementation SimAccessibleDevice
- (id)initWithEntry:(NSDictionary *)entry setDirectory:(NSString *)directory {
  if ((self = [super initWithEntry:entry setDirectory:directory])) pthread_mutex_init(&_axLogLock, NULL);
  return self;
}
- (void)dealloc {
  if (_axLog) fclose(_axLog);
  pthread_mutex_destroy(&_axLogLock);
  [super dealloc];
}
- (NSDictionary *)accessibilitySettings {
  return [_entry objectForKey:@"accessibility"];
}
/* Kept open: a large tree makes tens of thousands of requests. */
- (void)appendAccessibilityLog:(NSString *)line {
  pthread_mutex_lock(&_axLogLock);
  if (!_axLog) {
    NSString *path = [[self stateDirectory] stringByAppendingPathComponent:@"ax.log"];
    _axLog = fopen([path fileSystemRepresentation], "a");
  }
  if (_axLog) {
    fprintf(_axLog, "%s\n", [line UTF8String]);
    fflush(_axLog);
  }
  pthread_mutex_unlock(&_axLogLock);
}
/* The response to a request and its log line, both retained. */
- (id)answer:(id)request line:(NSString **)line {
  NSDictionary *settings = [self accessibilitySettings];
  if ([readKey(request, @"requestType") isEqualToString:@"frontmost"]) {
    *line = [@"frontmost" retain];
    id app = [settings objectForKey:@"frontmost"];
    return [[NSDictionary alloc] initWithObjectsAndKeys:app ? app : [NSNull null], @"value", nil];
  }
  NSString *path = readKey(request, @"path");
  NSString *attribute = readKey(request, @"attributeName");
  *line = [[NSString alloc] initWithFormat:@"%@ %@", path, attribute];
  id element = path ? valueAtPath([settings objectForKey:@"frontmost"], path) : nil;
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

  NSString *line = nil;
  id response = [self answer:request line:&line];
  /* Captured objects are not retained by the blocks runtime here: the
     block owns these references and the one to the device. */
  [self retain];
  void (^respond)(void) = ^{
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    [self appendAccessibilityLog:line];
    completion(response);
    [line release];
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
  NSString *dir = [developerDir stringByAppendingPathComponent:@"VirtualSimulator"];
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
  NSData *data = [NSData dataWithContentsOfFile:[_setDirectory stringByAppendingPathComponent:@"devices.json"]];
  if (!data) return nil;
  id json = [NSJSONSerialization JSONObjectWithData:data options:0 error:NULL];
  if (![json isKindOfClass:[NSDictionary class]]) return nil;
  id devices = [json objectForKey:@"devices"];
  if ([devices isKindOfClass:[NSArray class]]) {
    NSMutableArray *list = [NSMutableArray array];
    for (id entry in devices) {
      if ([entry isKindOfClass:[NSDictionary class]]) {
        Class cls = [[entry objectForKey:@"accessibility"] isKindOfClass:[NSDictionary class]]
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
