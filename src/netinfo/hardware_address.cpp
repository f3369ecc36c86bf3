/*
 * Finds the default-route adapter's permanent hardware address by matching the default interface's
 * description against the physical devices listed by the system. All inputs come through a
 * HardwareLookupSources bundle, so the same steps run on system data or on plain test data. The
 * current address from the interface row is the fallback when no device answers.
 */
#include "netinfo/hardware_address.h"

#include <algorithm>

namespace tolm3 {

HardwareLookupSources SystemHardwareLookupSources() {
  HardwareLookupSources sources;
  sources.query_default_interface = [](DefaultInterface& out) {
    return QueryDefaultInterface(out);
  };
  sources.devices = [] { return ListNetDevices(); };
  sources.permanent_address = [](const std::string& name) { return ReadPermanentAddress(name); };
  return sources;
}

int LookupHardwareAddress(std::string& text, std::int32_t& if_index,
                          const HardwareLookupSources& sources) {
  DefaultInterface interface;
  // Any nonzero result from the query, whatever its value, becomes -1 before `if_index` is
  // written.
  if (sources.query_default_interface(interface) != 0) return -1;
  if_index = interface.index;

  std::vector<NetDevice> devices = sources.devices();
  if (devices.empty()) return -2;
  for (const NetDevice& device : devices) {
    if (!device.physical) continue;
    // This is a prefix test, so a device with an empty description matches every interface.
    if (interface.description.compare(0, device.description.size(), device.description) != 0)
      continue;
    std::optional<HardwareAddress> permanent = sources.permanent_address(device.name);
    // Virtual links answer with zeros: that is no address, and the gateway must not get it.
    if (!permanent || std::all_of(permanent->begin(), permanent->end(),
                                  [](std::uint8_t b) { return b == 0; }))
      continue;
    text = FormatHardwareAddress(permanent->data(), permanent->size());
    return 0;
  }
  // The interface address always has 8 slots, but only the first six bytes are formatted; the same
  // -3 applies when no device is physical.
  text = FormatHardwareAddress(interface.address.data(), interface.address.size());
  return -3;
}

int LookupHardwareAddress(std::string& text, std::int32_t& if_index) {
  return LookupHardwareAddress(text, if_index, SystemHardwareLookupSources());
}

}  // namespace tolm3
