/* What the virtual frameworks know of a virtual device: its entry in
   devices.json and its state folder. Only the stand-ins use this; the tool
   sees a device as an opaque object. */
#import <Foundation/Foundation.h>

@protocol VirtualDevice
- (NSString *)udid;
/* The device's object in D/VirtualSimulator/devices.json. */
- (NSDictionary *)virtualEntry;
/* D/VirtualSimulator/<udid>, created when first asked for. */
- (NSString *)stateDirectory;
@end

/* Appends one line to a file in the device's state folder. */
void VirtualDeviceAppendLine(id<VirtualDevice> device, NSString *fileName, NSString *line);

/* directory/name. GNUstep's path methods rebuild a text through a
   constructor that drops a leading U+FEFF (and swaps the text after a
   leading U+FFFE); a format keeps every character, as Apple's path methods
   do. */
static inline NSString *VirtualPathIn(NSString *directory, NSString *name) {
  return [NSString stringWithFormat:@"%@/%@", directory, name];
}
