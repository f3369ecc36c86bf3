#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "netinfo/adapter_inspection.h"
#include "platform/net_devices.h"
#include "platform/permanent_address.h"

namespace tolm3 {

// Where the lookup reads the system's state; tests give plain data.
struct HardwareLookupSources {
  std::function<int(DefaultInterface&)> query_default_interface;
  std::function<std::vector<NetDevice>()> devices;
  std::function<std::optional<HardwareAddress>(const std::string& if_name)> permanent_address;
};

HardwareLookupSources SystemHardwareLookupSources();

// The permanent hardware address of the default-route adapter, as "00:1a:2b:3c:4d:5e".
// The physical devices are tried in the listed order; one matches when the interface's
// description begins with the device's description. Results:
//   0  a matching device gave its permanent address; `text` holds it;
//  -1  no default-route interface (or its row cannot be read); nothing written;
//  -2  no network devices can be listed; `if_index` written, `text` not;
//  -3  no device gave an answer; `text` holds the interface's current address.
int LookupHardwareAddress(std::string& text, std::int32_t& if_index,
                          const HardwareLookupSources& sources);
int LookupHardwareAddress(std::string& text, std::int32_t& if_index);

}  // namespace tolm3
