#include "cli/discovery.h"

#include <algorithm>
#include <vector>

#include "cli/discovery_internal.h"
#include "cli/fail.h"
#include "platform/coresimulator.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace glimra::cli {
namespace coresimulator = platform::coresimulator;
namespace objc = platform::objc;
namespace {

bool isTrimmable(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85:
    // Unicode general category Z (Zs, Zl, Zp).
    case 0x20: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string trimSpace(std::string_view utf8) {
  std::u32string s = text::scalars(utf8);
  std::size_t begin = 0, end = s.size();
  while (begin < end && isTrimmable(s[begin])) ++begin;
  while (end > begin && isTrimmable(s[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) text::appendUtf8(out, s[i]);
  return out;
}

std::optional<std::string> runXcodeSelect(const std::string& program) {
  auto output = platform::process::runCapturingOutput(program, {"-p"});
  if (!output) return std::nullopt;
  std::string dir = trimSpace(text::repairUtf8(*output));
  if (dir.empty()) return std::nullopt;
  return dir;
}

std::optional<std::string> runXcodeSelect() {
  return runXcodeSelect(platform::process::systemPath("/usr/bin/xcode-select"));
}

std::string findDeveloperDir() {
  if (auto dir = platform::process::environment(DEVELOPER_DIR_VARIABLE)) return *dir;
  if (auto dir = runXcodeSelect()) return *dir;
  fail("no-developer-dir");
}

namespace {

// Steps shared by both ways of choosing: the service context, the device set
// and its devices; fail("no-booted-device") when any is missing.
std::vector<objc::Ref> deviceList(Discovery& found) {
  found.serviceContext = coresimulator::serviceContext(found.developerDir);
  if (!found.serviceContext) fail("no-booted-device");
  found.deviceSet = coresimulator::deviceSet(found.serviceContext.get());
  if (!found.deviceSet) fail("no-booted-device");
  auto devices = coresimulator::devices(found.deviceSet.get());
  if (!devices) fail("no-booted-device");
  return std::move(*devices);
}

// The first device of the list for which pick holds, or an empty reference.
template <class Pick>
objc::Ref firstDevice(const std::vector<objc::Ref>& devices, Pick pick) {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const objc::Ref& d) { return pick(d.get()); });
  return it == devices.end() ? objc::Ref() : *it;
}

char foldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool sameUDID(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

Discovery findBootedDevice(const std::string& developerDir) {
  Discovery found{developerDir, {}, {}, {}};
  found.device = firstDevice(deviceList(found), coresimulator::isBooted);
  if (!found.device) fail("no-booted-device");
  return found;
}

Discovery findDevice(const std::string& developerDir, std::string_view udid) {
  Discovery found{developerDir, {}, {}, {}};
  // UDIDs are unique in a device set: the first match is the device.
  found.device = firstDevice(deviceList(found), [udid](objc::Id d) {
    auto own = coresimulator::deviceUDID(d);
    return own && sameUDID(*own, udid);
  });
  if (!found.device) fail("no-such-device");
  if (!coresimulator::isBooted(found.device.get())) fail("device-not-booted");
  return found;
}

Discovery discover() {
  coresimulator::load();
  std::string dir = findDeveloperDir();
  // Empty counts as unset, so that a caller can clear the choice with
  // GLIMRA_DEVICE= as well as by unsetting it.
  auto udid = platform::process::environment(DEVICE_VARIABLE);
  if (udid && !udid->empty()) return findDevice(dir, *udid);
  return findBootedDevice(dir);
}

}  // namespace glimra::cli
