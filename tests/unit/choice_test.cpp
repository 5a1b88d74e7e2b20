// GLIMRA_HID and the transport it opens, for each host and kind of device:
// the legacy one at once on a host without the CoreDevice daemon, the
// CoreDevice one on a host with it, with no fallback but for a device that
// does not offer the service at all.
#include <signal.h>

#include "hid/choice.h"
#include "hid/hid.h"
#include "platform/interrupt.h"
#include "unit/coredevice_fixture.h"

namespace glimra::hid {
namespace {

TEST(TransportChoice, ComparedByteForByte) {
  struct Case {
    std::optional<std::string> value;
    std::optional<TransportChoice> choice;
  };
  const std::vector<Case> cases = {
      {std::nullopt, TransportChoice::automatic},
      {"", TransportChoice::automatic},
      {"auto", TransportChoice::automatic},
      {"legacy", TransportChoice::legacy},
      {"coredevice", TransportChoice::coreDevice},
      {"AUTO", std::nullopt},
      {"Legacy", std::nullopt},
      {"CoreDevice", std::nullopt},
      {"auto ", std::nullopt},
      {" legacy", std::nullopt},
      {"coredevice\n", std::nullopt},
      {"core-device", std::nullopt},
      {"dtuhid", std::nullopt},
      {std::string("auto\0", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
    EXPECT_EQ(transportChoice(c.value), c.choice);
  }
}

// What opened: "coredevice", "legacy", or the reason.
std::string opened(const Opened<Transport>& o) {
  if (o.reason) return o.reason.text();
  if (dynamic_cast<CoreDevice*>(o.value.get())) return "coredevice";
  if (dynamic_cast<LegacyTransport*>(o.value.get())) return "legacy";
  return "?";
}

TEST(VersionAtLeast, ComparedPartByPartAsNumbers) {
  struct Case {
    std::string version;
    bool atLeast;  // than 1155.4
  };
  const std::vector<Case> cases = {
      {"1155.4", true},     {"1155.10", true},  {"1155.4.1", true}, {"1155.5", true},   {"1171.7", true},
      {"1156", true},       {"10000.0", true},  {"1155.4.0", true}, {"1155.3", false},  {"1155", false},
      {"1154.99", false},   {"1051.17.7", false}, {"999.9", false}, {"", false},        {"1155.4a", false},
      {"1155..4", false},   {".1155.4", false}, {"1155.4.", false}, {"v1155.4", false}, {"-1155.4", false},
      {" 1155.4", false},   {"1155,4", false},  {"99999999999999999999999.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.version + "\"");
    EXPECT_EQ(versionAtLeast(c.version, COREDEVICE_CORESIMULATOR_VERSION), c.atLeast);
  }
}

// The host decides, before any lookup: an old host goes to the legacy
// client at once; on a host with the daemon nothing falls back, but for a
// device that does not offer the service at all.
TEST_F(CoreDeviceTest, EachChoiceForEachHostAndDevice) {
  struct Host {
    std::string name;
    std::optional<std::string> version;
    bool plist;
  };
  const std::vector<Host> hosts = {
      {"old host, no launchd job", "1051.17.7", false},
      {"new host, no launchd job", "1155.10", false},
      {"old host with the launchd job", "1051.17.7", true},
      {"no version, no launchd job", std::nullopt, false},
  };
  struct Device {
    std::string name;
    std::vector<std::pair<const char*, std::uint64_t>> settings;
    bool vended, lookupCall;
    std::string onNewHost;  // automatic on a host with the daemon
    std::string forced;
  };
  const std::vector<Device> devices = {
      {"the lookup answers", {}, true, true, "coredevice", "coredevice"},
      {"the lookup fails", {{"lookupFailures", 9}}, true, true, "no-hid-service", "no-hid-service"},
      {"not vended", {}, false, true, "legacy", "no-hid-service"},
      {"no lookup call", {}, true, false, "legacy", "no-hid-service"},
      {"no endpoint", {{"endpointFails", 1}}, true, true, "hid-init-failed: endpoint", "hid-init-failed: endpoint"},
      {"silent", {{"silent", 1}}, true, true, "hid-service-silent", "hid-service-silent"},
  };
  dtuhid::longDeadline = 0.01;
  for (const auto& h : hosts) {
    bool newHost = h.plist || (h.version && *h.version == "1155.10");
    for (const auto& d : devices) {
      for (auto [choice, expected] : {std::pair{TransportChoice::automatic, newHost ? d.onNewHost : "legacy"},
                                      std::pair{TransportChoice::legacy, std::string("legacy")},
                                      std::pair{TransportChoice::coreDevice, d.forced}}) {
        SCOPED_TRACE(h.name + ", " + d.name + ", choice " + std::to_string(int(choice)));
        host(h.version, h.plist);
        daemon(d.settings, d.vended);
        platform::objc::Id target = d.lookupCall ? coreDevice.get() : device.get();
        Opened<Transport> transport = openTransport(choice, target, dir);
        EXPECT_EQ(opened(transport), expected);
        // Neither the legacy choice nor an old host looks the service up,
        // so neither starts the daemon.
        if (choice == TransportChoice::legacy || (choice == TransportChoice::automatic && !newHost)) {
          EXPECT_TRUE(timeline().empty());
        }
      }
    }
  }
}

// A stop recorded before the open: no session, and no legacy client in its
// place either, whatever the device.
TEST_F(CoreDeviceTest, NothingFallsBackAfterAStop) {
  for (bool lookupCall : {true, false}) {
    SCOPED_TRACE(lookupCall ? "not vended" : "no lookup call");
    host("1171.7", false);  // the device without the call has no data directory
    daemon({}, false);
    Opened<Transport> transport;
    {
      platform::interrupt::StopWindow window;
      raise(SIGTERM);
      transport = openTransport(TransportChoice::automatic, lookupCall ? coreDevice.get() : device.get(), dir);
    }
    EXPECT_EQ(opened(transport), "input-interrupted");
    EXPECT_TRUE(timeline().empty());
  }
}

}  // namespace
}  // namespace glimra::hid
