/* The virtual AccessibilityPlatformTranslation: an AXPTranslator that
   reaches the device only through its token delegate.

   Each call of the frontmost operation takes a request handler from the
   delegate and asks it for the root parent once. Every attribute read of an
   element it hands out is one request through that handler, answered by
   the device with {"value": <the attribute's JSON value>} or with an empty
   dictionary when the element has no such attribute. The translator maps
   the JSON value to platform objects:

     string -> text, number -> number, true/false -> boolean, null -> nil,
     array -> array (objects in "accessibilityChildren" arrays are elements),
     {"rawValue": v} -> an object answering rawValue with v mapped,
     any other object -> an element,
     "accessibilityFrame" as four numbers (or "inf", "-inf", "nan") -> a
     boxed rectangle, passed through the delegate's frame conversion.

   An element answers only the attribute messages of the keys it has, so it
   does not respond to the others, and a key-value read of one raises.
   Elements are named by paths: "root" for the application, "<p>/<i>" for
   child i of p, "<p>/<attribute>" for an element that is the value of an
   attribute, and "<p>/<i>" again for item i of an array value. */
#import <Foundation/Foundation.h>

#include <Block.h>
#include <math.h>
#include <objc/runtime.h>
#include <pthread.h>

typedef id (^AXPRequestHandler)(id request);

/* What the translator asks of its token delegate. */
@protocol AXPTokenDelegate
- (NSRect)accessibilityTranslationConvertPlatformFrameToSystem:(NSRect)frame withToken:(NSString *)token;
- (id)accessibilityTranslationRootParentWithToken:(NSString *)token;
- (AXPRequestHandler)accessibilityTranslationDelegateBridgeCallbackWithToken:(NSString *)token;
@end

static NSString *const FRAME = @"accessibilityFrame";
static NSString *const CHILDREN = @"accessibilityChildren";

/* The attributes an element may have; bit i of an element's mask is
   ATTRIBUTES[i]. */
static NSString *const ATTRIBUTES[] = {
    @"accessibilityFrame",      @"isAccessibilityEnabled",  @"accessibilityChildren",
    @"accessibilityRole",       @"accessibilityLabel",      @"accessibilityValue",
    @"accessibilityIdentifier", @"accessibilityActionNames",
};
enum { ATTRIBUTE_COUNT = sizeof ATTRIBUTES / sizeof ATTRIBUTES[0] };

/* Foundation's classes, looked up once: GCC's runtime looks a class up by
   name at every use in a message. */
static Class NSStringClass, NSNumberClass, NSArrayClass, NSDictionaryClass;
static SEL attributeSelectors[ATTRIBUTE_COUNT];

/* Done with the shared translator, before any element exists. */
static void lookUpOnce(void) {
  NSStringClass = [NSString class];
  NSNumberClass = [NSNumber class];
  NSArrayClass = [NSArray class];
  NSDictionaryClass = [NSDictionary class];
  for (unsigned i = 0; i < ATTRIBUTE_COUNT; ++i) attributeSelectors[i] = NSSelectorFromString(ATTRIBUTES[i]);
}

/* One request: the frontmost application, or one attribute of the element
   at a path. The device reads it by key. */
@interface AXPTranslatorRequest : NSObject {
  NSString *_requestType;
  NSString *_path;
  NSString *_attributeName;
}
- (id)initWithType:(NSString *)type path:(NSString *)path attribute:(NSString *)attribute;
- (NSString *)requestType;
- (NSString *)path;
- (NSString *)attributeName;
@end

@implementation AXPTranslatorRequest
- (id)initWithType:(NSString *)type path:(NSString *)path attribute:(NSString *)attribute {
  if ((self = [super init])) {
    _requestType = [type copy];
    _path = [path copy];
    _attributeName = [attribute copy];
  }
  return self;
}
- (void)dealloc {
  [_requestType release];
  [_path release];
  [_attributeName release];
  [super dealloc];
}
- (NSString *)requestType {
  return _requestType;
}
- (NSString *)path {
  return _path;
}
- (NSString *)attributeName {
  return _attributeName;
}
- (NSString *)description {
  return [NSString stringWithFormat:@"<AXPTranslatorRequest %@ %@ %@>", _requestType, _path, _attributeName];
}
@end

/* One capture's way to the device: the handler, the delegate and the
   token, shared by the translation and all its elements. */
@interface AXPTranslationBridge : NSObject {
  AXPRequestHandler _handler;
  id _delegate;
  NSString *_token;
}
- (id)initWithHandler:(AXPRequestHandler)handler delegate:(id)delegate token:(NSString *)token;
- (id)ask:(AXPTranslatorRequest *)request;
- (id)attribute:(NSString *)name ofElementAt:(NSString *)path;
@end

@interface AXPMacPlatformElement : NSObject {
  AXPTranslationBridge *_bridge;
  NSString *_path;
}
+ (id)elementWithBridge:(AXPTranslationBridge *)bridge path:(NSString *)path entry:(NSDictionary *)entry;
- (id)initWithBridge:(AXPTranslationBridge *)bridge path:(NSString *)path;
- (AXPTranslationBridge *)translationBridge;
- (NSString *)translationPath;
@end

@interface AXPTranslatorRawValue : NSObject {
  id _rawValue;
}
- (id)initWithRawValue:(id)value;
- (id)rawValue;
@end

@implementation AXPTranslatorRawValue
- (id)initWithRawValue:(id)value {
  if ((self = [super init])) _rawValue = [value retain];
  return self;
}
- (void)dealloc {
  [_rawValue release];
  [super dealloc];
}
- (id)rawValue {
  return _rawValue;
}
@end

static BOOL isFrameNumber(id v) {
  if ([v isKindOfClass:NSNumberClass]) return YES;
  return [v isKindOfClass:NSStringClass] &&
         ([v isEqualToString:@"inf"] || [v isEqualToString:@"-inf"] || [v isEqualToString:@"nan"]);
}

static double frameNumber(id v) {
  if ([v isKindOfClass:NSNumberClass]) return [v doubleValue];
  if ([v isEqualToString:@"inf"]) return INFINITY;
  if ([v isEqualToString:@"-inf"]) return -INFINITY;
  return NAN;
}

@implementation AXPTranslationBridge
- (id)initWithHandler:(AXPRequestHandler)handler delegate:(id)delegate token:(NSString *)token {
  if ((self = [super init])) {
    _handler = Block_copy(handler);
    _delegate = [delegate retain];
    _token = [token copy];
  }
  return self;
}
- (void)dealloc {
  Block_release(_handler);
  [_delegate release];
  [_token release];
  [super dealloc];
}
- (id)ask:(AXPTranslatorRequest *)request {
  id response = _handler(request);
  return [response isKindOfClass:NSDictionaryClass] ? [response objectForKey:@"value"] : nil;
}
/* Four frame numbers as a boxed rectangle, passed through the delegate's
   frame conversion; nil when the array is no frame. */
- (NSValue *)frameFrom:(NSArray *)value {
  if ([value count] != 4) return nil;
  for (id v in value) {
    if (!isFrameNumber(v)) return nil;
  }
  NSRect r = NSMakeRect(frameNumber([value objectAtIndex:0]), frameNumber([value objectAtIndex:1]),
                        frameNumber([value objectAtIndex:2]), frameNumber([value objectAtIndex:3]));
  r = [(id<AXPTokenDelegate>)_delegate accessibilityTranslationConvertPlatformFrameToSystem:r withToken:_token];
  return [NSValue valueWithRect:r];
}

/* An array value, item by item: item i of the children (or of an array
   inside an array) is at "<path>/<i>", of another attribute at
   "<path>/<name>/<i>"; children that are objects are elements. */
- (NSArray *)mapItems:(NSArray *)value path:(NSString *)path attribute:(NSString *)name {
  NSMutableArray *items = [NSMutableArray arrayWithCapacity:[value count]];
  BOOL children = [name isEqualToString:CHILDREN];
  NSUInteger i = 0;
  for (id item in value) {
    NSString *itemPath = (children || !name) ? [NSString stringWithFormat:@"%@/%lu", path, (unsigned long)i]
                                             : [NSString stringWithFormat:@"%@/%@/%lu", path, name, (unsigned long)i];
    id mapped = (children && [item isKindOfClass:NSDictionaryClass])
                    ? [AXPMacPlatformElement elementWithBridge:self path:itemPath entry:item]
                    : [self map:item path:itemPath attribute:nil];
    [items addObject:mapped ? mapped : [NSNull null]];
    ++i;
  }
  return items;
}

/* An object value at "<path>/<name>" (at path itself for an array item):
   {"rawValue": v} is a raw value, any other object an element. */
- (id)mapObject:(NSDictionary *)value path:(NSString *)path attribute:(NSString *)name {
  NSString *valuePath = name ? [NSString stringWithFormat:@"%@/%@", path, name] : path;
  id raw = [value count] == 1 ? [value objectForKey:@"rawValue"] : nil;
  if (raw) {
    id mapped = [self map:raw path:valuePath attribute:@"rawValue"];
    return [[[AXPTranslatorRawValue alloc] initWithRawValue:mapped] autorelease];
  }
  return [AXPMacPlatformElement elementWithBridge:self path:valuePath entry:value];
}

/* The platform object for an attribute's JSON value (name nil for an item
   of an array value). */
- (id)map:(id)value path:(NSString *)path attribute:(NSString *)name {
  if (value == nil || value == [NSNull null]) return nil;
  if ([value isKindOfClass:NSStringClass] || [value isKindOfClass:NSNumberClass]) return value;
  if ([value isKindOfClass:NSArrayClass]) {
    NSValue *frame = [name isEqualToString:FRAME] ? [self frameFrom:value] : nil;
    return frame ? frame : [self mapItems:value path:path attribute:name];
  }
  if ([value isKindOfClass:NSDictionaryClass]) return [self mapObject:value path:path attribute:name];
  return nil;
}
- (id)attribute:(NSString *)name ofElementAt:(NSString *)path {
  AXPTranslatorRequest *request = [[AXPTranslatorRequest alloc] initWithType:@"attribute"
                                                                        path:path
                                                                   attribute:name];
  id value = [self ask:request];
  [request release];
  return [self map:value path:path attribute:name];
}
@end

/* Every attribute message of an element: the selector names the attribute. */
static id readAttribute(id self, SEL _cmd) {
  NSString *name = nil;
  for (unsigned i = 0; i < ATTRIBUTE_COUNT && !name; ++i) {
    if (sel_isEqual(_cmd, attributeSelectors[i])) name = ATTRIBUTES[i];
  }
  AXPMacPlatformElement *element = self;
  return [[element translationBridge] attribute:name ? name : NSStringFromSelector(_cmd)
                                    ofElementAt:[element translationPath]];
}

/* One subclass of AXPMacPlatformElement per set of attributes, made when
   first needed, with exactly those attribute methods. */
static Class elementClass(unsigned mask) {
  static Class classes[1u << ATTRIBUTE_COUNT];
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&lock);
  Class cls = classes[mask];
  if (!cls) {
    char name[64];
    snprintf(name, sizeof name, "AXPMacPlatformElement_%02x", mask);
    cls = objc_allocateClassPair([AXPMacPlatformElement class], name, 0);
    for (unsigned i = 0; i < ATTRIBUTE_COUNT; ++i) {
      if (mask & (1u << i)) class_addMethod(cls, attributeSelectors[i], (IMP)readAttribute, "@@:");
    }
    objc_registerClassPair(cls);
    classes[mask] = cls;
  }
  pthread_mutex_unlock(&lock);
  return cls;
}

@implementation AXPMacPlatformElement
+ (id)elementWithBridge:(AXPTranslationBridge *)bridge path:(NSString *)path entry:(NSDictionary *)entry {
  unsigned mask = 0;
  for (unsigned i = 0; i < ATTRIBUTE_COUNT; ++i) {
    if ([entry objectForKey:ATTRIBUTES[i]]) mask |= 1u << i;
  }
  return [[[elementClass(mask) alloc] initWithBridge:bridge path:path] autorelease];
}
- (id)initWithBridge:(AXPTranslationBridge *)bridge path:(NSString *)path {
  if ((self = [super init])) {
    _bridge = [bridge retain];
    _path = [path copy];
  }
  return self;
}
- (void)dealloc {
  [_bridge release];
  [_path release];
  [super dealloc];
}
- (AXPTranslationBridge *)translationBridge {
  return _bridge;
}
- (NSString *)translationPath {
  return _path;
}
- (NSString *)description {
  return [NSString stringWithFormat:@"<AXPMacPlatformElement %@>", _path];
}
@end

/* The frontmost application's translation: the way to the device and the
   attributes of the application element. */
@interface AXPTranslationObject : NSObject {
  AXPTranslationBridge *_bridge;
  NSDictionary *_entry;
  NSString *_bridgeDelegateToken;
}
- (id)initWithBridge:(AXPTranslationBridge *)bridge entry:(NSDictionary *)entry;
- (AXPTranslationBridge *)translationBridge;
- (NSDictionary *)entry;
- (NSString *)bridgeDelegateToken;
- (void)setBridgeDelegateToken:(NSString *)token;
@end

@implementation AXPTranslationObject
- (id)initWithBridge:(AXPTranslationBridge *)bridge entry:(NSDictionary *)entry {
  if ((self = [super init])) {
    _bridge = [bridge retain];
    _entry = [entry retain];
  }
  return self;
}
- (void)dealloc {
  [_bridge release];
  [_entry release];
  [_bridgeDelegateToken release];
  [super dealloc];
}
- (AXPTranslationBridge *)translationBridge {
  return _bridge;
}
- (NSDictionary *)entry {
  return _entry;
}
- (NSString *)bridgeDelegateToken {
  return _bridgeDelegateToken;
}
- (void)setBridgeDelegateToken:(NSString *)token {
  NSString *old = _bridgeDelegateToken;
  _bridgeDelegateToken = [token copy];
  [old release];
}
@end

@interface AXPTranslator : NSObject {
  id _bridgeTokenDelegate;
}
+ (id)sharedInstance;
- (id)bridgeTokenDelegate;
- (void)setBridgeTokenDelegate:(id)delegate;
- (id)frontmostApplicationWithDisplayId:(unsigned int)displayId bridgeDelegateToken:(NSString *)token;
- (id)macPlatformElementFromTranslation:(id)translation;
@end

static AXPTranslator *sharedTranslator;
static void makeSharedTranslator(void) {
  lookUpOnce();
  sharedTranslator = [[AXPTranslator alloc] init];
}

@implementation AXPTranslator
+ (id)sharedInstance {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, makeSharedTranslator);
  return sharedTranslator;
}
- (void)dealloc {
  [_bridgeTokenDelegate release];
  [super dealloc];
}
- (id)bridgeTokenDelegate {
  return _bridgeTokenDelegate;
}
- (void)setBridgeTokenDelegate:(id)delegate {
  id old = _bridgeTokenDelegate;
  _bridgeTokenDelegate = [delegate retain];
  [old release];
}
- (id)frontmostApplicationWithDisplayId:(unsigned int)displayId bridgeDelegateToken:(NSString *)token {
  id<AXPTokenDelegate> delegate = _bridgeTokenDelegate;
  if (!delegate) return nil;
  AXPRequestHandler handler = [delegate accessibilityTranslationDelegateBridgeCallbackWithToken:token];
  (void)[delegate accessibilityTranslationRootParentWithToken:token];
  if (!handler) return nil;
  AXPTranslationBridge *bridge = [[[AXPTranslationBridge alloc] initWithHandler:handler
                                                                       delegate:delegate
                                                                          token:token] autorelease];
  AXPTranslatorRequest *request = [[[AXPTranslatorRequest alloc] initWithType:@"frontmost"
                                                                         path:nil
                                                                    attribute:nil] autorelease];
  id app = [bridge ask:request];
  if (![app isKindOfClass:[NSDictionary class]]) return nil;
  return [[[AXPTranslationObject alloc] initWithBridge:bridge entry:app] autorelease];
}
- (id)macPlatformElementFromTranslation:(id)translation {
  if (![translation isKindOfClass:[AXPTranslationObject class]]) return nil;
  return [AXPMacPlatformElement elementWithBridge:[translation translationBridge]
                                             path:@"root"
                                            entry:[translation entry]];
}
@end

