/*
 * Lists the network interfaces in a sysfs tree, sorted by name. Each entry records whether it has
 * a backing device and a description built from its driver name and udev's model text. Because the
 * sysfs root is a parameter, a fixture tree can be used in place of /sys, with udev's data
 * directory found beside it.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/net_devices.h"

namespace tolm3 {
namespace {

namespace fs = std::filesystem;

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  // Gives an empty string when the file is missing or empty.
  if (in) std::getline(in, line);
  return line;
}

// The udev database lives beside sysfs: "/sys" pairs with "/run/udev/data", and a fixture
// tree "<root>/sys" with "<root>/run/udev/data".
fs::path UdevDataDir(const fs::path& sysfs_root) {
  fs::path root = sysfs_root.lexically_normal();
  // "/t/sys/" normalizes with an empty file name, so one parent step first turns it into "/t/sys";
  // both forms then give "/t/run/udev/data".
  if (!root.has_filename()) root = root.parent_path();
  return root.parent_path() / "run" / "udev" / "data";
}

// The hardware-database model text udev recorded for the interface, empty when unknown.
std::string UdevModel(const fs::path& udev_data, const std::string& ifindex) {
  if (ifindex.empty()) return {};
  // udev names a network interface's entry "n" plus its index, for example "n3".
  std::ifstream in(udev_data / ("n" + ifindex));
  static constexpr std::string_view kKey = "E:ID_MODEL_FROM_DATABASE=";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, kKey.size(), kKey) == 0) return line.substr(kKey.size());
  }
  return {};
}

}  // namespace

std::vector<NetDevice> ListNetDevices(const std::string& sysfs_root) {
  std::vector<NetDevice> devices;
  const fs::path class_net = fs::path(sysfs_root) / "class" / "net";
  const fs::path udev_data = UdevDataDir(sysfs_root);
  std::error_code ec;
  // An error stops the listing quietly, and the devices read so far are still returned.
  for (fs::directory_iterator it(class_net, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    NetDevice device;
    device.name = dir.filename().string();
    std::error_code link_ec;
    // Only interfaces backed by a device have this link; loopback and other virtual interfaces
    // lack it.
    device.physical = fs::exists(dir / "device", link_ec);
    std::string driver;
    if (device.physical) {
      const fs::path target = fs::read_symlink(dir / "device" / "driver", link_ec);
      if (!link_ec) driver = target.filename().string();
    }
    const std::string model = UdevModel(udev_data, ReadFirstLine(dir / "ifindex"));
    device.description = driver;
    // Driver and model are joined by one space, as in "<driver> <model>"; either part alone is
    // used without a space.
    if (!model.empty()) device.description += (driver.empty() ? "" : " ") + model;
    devices.push_back(std::move(device));
  }
  std::sort(devices.begin(), devices.end(),
            [](const NetDevice& a, const NetDevice& b) { return a.name < b.name; });
  return devices;
}

}  // namespace tolm3
