/* The virtual CoreSimulator: a service context per developer directory D,
   whose default device set is read from D/VirtualSimulator/devices.json. */
#import <Foundation/Foundation.h>

#import "virtualsim/VirtualDevice.h"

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
        SimDevice *device = [[SimDevice alloc] initWithEntry:entry setDirectory:_setDirectory];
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
