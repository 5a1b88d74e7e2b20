// GLIMRA_HID and the transport it opens, for each kind of device: the
// CoreDevice one when the device gives a port, the legacy one when it does
// not (unless forced), and no fallback once a probe went out.
#include "hid/choice.h"
#include "hid/hid.h"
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

TEST_F(CoreDeviceTest, EachChoiceForEachKindOfDevice) {
  struct Case {
    std::string device;
    std::vector<std::pair<const char*, std::uint64_t>> settings;
    bool vended, lookupCall;
    std::string automatic, legacy, coreDevice;
  };
  const std::vector<Case> cases = {
      {"gives a port", {}, true, true, "coredevice", "legacy", "coredevice"},
      {"no lookup call", {}, true, false, "legacy", "legacy", "no-hid-service"},
      {"not vended", {}, false, true, "legacy", "legacy", "no-hid-service"},
      {"no endpoint: no probe went out", {{"endpointFails", 1}}, true, true, "legacy", "legacy",
       "hid-init-failed: endpoint"},
      {"no port on any attempt", {{"lookupFailures", 9}}, true, true, "legacy", "legacy", "no-hid-service"},
      {"silent: probes went out", {{"silent", 1}}, true, true, "hid-service-silent", "legacy", "hid-service-silent"},
  };
  for (const auto& c : cases) {
    for (auto [choice, expected] : {std::pair{TransportChoice::automatic, c.automatic},
                                    std::pair{TransportChoice::legacy, c.legacy},
                                    std::pair{TransportChoice::coreDevice, c.coreDevice}}) {
      SCOPED_TRACE(c.device + ", choice " + std::to_string(int(choice)));
      daemon(c.settings, c.vended);
      platform::objc::Id target = c.lookupCall ? coreDevice.get() : device.get();
      Opened<Transport> transport = openTransport(choice, target, dir);
      EXPECT_EQ(opened(transport), expected);
      // The legacy choice never looks the service up, so never starts the
      // daemon.
      if (choice == TransportChoice::legacy) EXPECT_TRUE(timeline().empty());
    }
  }
}

}  // namespace
}  // namespace glimra::hid
