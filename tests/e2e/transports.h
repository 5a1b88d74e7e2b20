#pragma once
// The two input channels as the end-to-end tests choose them: GLIMRA_HID
// and what the device needs to offer the channel.
#include "e2e/harness.h"

namespace glimra::e2e {

struct Transport {
  const char* name;
  const char* hid;     // GLIMRA_HID
  const char* device;  // the device's extra members
};
inline const Transport LEGACY{"legacy", "legacy", ""};
// The daemon's services up at once: on a loaded machine its setup timer can
// fire past the 200 ms tail, and a late setup is not what these tests are
// about (the CoreDevice transport's own tests keep the default).
inline const Transport COREDEVICE{"coredevice", "coredevice", "\"dtuhid\": {\"setupMs\": 0}"};
inline const Transport BOTH[] = {LEGACY, COREDEVICE};

inline Environment envFor(const DeveloperDir& dir, const Transport& transport) {
  Environment env = dir.env();
  env["GLIMRA_HID"] = transport.hid;
  return env;
}

}  // namespace glimra::e2e
