#pragma once

#include <string>
#include <vector>

namespace tolm3 {

// A network interface as the system lists it under <sysfs>/class/net.
struct NetDevice {
  std::string name;         // interface name, e.g. "enp3s0"
  std::string description;  // driver name, then the hardware-database model text where known
  bool physical = false;    // backed by a device (has a "device" link), not veth/bridge/tap/lo
};

// The interfaces under `sysfs_root`/class/net, sorted by name. Tests pass a fixture tree.
// The udev database is read beside it: "/sys" pairs with "/run/udev/data", a fixture
// "<dir>/sys" with "<dir>/run/udev/data" (see tests/data/sysfs-plain).
std::vector<NetDevice> ListNetDevices(const std::string& sysfs_root = "/sys");

}  // namespace tolm3
