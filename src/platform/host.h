#pragma once
// Platform-internal: what differs between Apple's runtime with Foundation
// and GCC's runtime with GNUstep Base. Each host's side is one file, which
// CMake picks: host_apple.cpp or host_linux.cpp. Besides the calls below,
// those files define objc::rectEncoding, blocks::autoreleaseRaw and
// process::checkLeaks, declared with the rest of their components.

#include <string>
#include <vector>

#include "platform/objc_runtime.h"

namespace glimra::platform::host {

// Initialises a string just allocated (NSString alloc) with these UTF-16
// code units, each one a character of the text: a leading U+FEFF or U+FFFE
// is kept, never read as a byte-order mark. Gives the initialised string.
id initString(id allocated, const std::u16string& chars);

// The type encoding of a block argument or result: "@?" on Apple's runtime;
// GCC's knows no block type and takes a block as a plain object, "@".
const char* blockEncoding();

// A required instance method of a protocol, as class_addMethod is given it.
struct ProtocolMethod {
  SEL selector;
  const char* types;
};

// Declares that cls (not yet registered) conforms to the protocol of this
// name: the runtime's own if it has one, else one made here with these
// methods. GCC's runtime makes no protocols at run time: nothing there.
void adoptProtocol(::Class cls, const char* name, const std::vector<ProtocolMethod>& methods);

// The bundle (borrowed) that vends cls, for its Info.plist values
// (objectForInfoDictionaryKey:): NSBundle's bundleForClass: on Apple. Not on
// Linux: GNUstep's NSBundle initialises NSProcessInfo, which raises in a
// process whose arguments are not UTF-8 and leaves the runtime's
// initialisation lock taken; there the only CoreSimulator is the virtual
// one, whose classes answer +virtualBundle with their bundle's stand-in.
id bundleForClass(::Class cls);

}  // namespace glimra::platform::host
