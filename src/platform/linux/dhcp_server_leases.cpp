/*
 * Finds the IPv4 address of the DHCP server that leased an interface its address, trying sources
 * in a fixed order. FindDhcpServer first asks NetworkManager over the system D-Bus. When
 * NetworkManager manages the device, its answer is final, even an empty one. Otherwise it reads
 * systemd-networkd's lease file for the interface index, then every dhclient lease file in each
 * configured directory, and returns the first address found. Each address is checked to be dotted
 * IPv4 text before it is kept.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/dhcp_server.h"

namespace tolm3 {
namespace {

constexpr const char* kNmService = "org.freedesktop.NetworkManager";
// Microseconds: each bus call may take up to 2 seconds.
constexpr std::uint64_t kBusTimeoutUsec = 2'000'000;

bool IsIpv4Text(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Owns one sd-bus object reference.
template <typename T, T* (*Unref)(T*)>
class BusRef final {
 public:
  BusRef() = default;
  ~BusRef() {
    if (p_) Unref(p_);
  }
  BusRef(const BusRef&) = delete;
  BusRef& operator=(const BusRef&) = delete;
  // Used to hand the pointer's address to an sd-bus call that fills it; an earlier value is not
  // released, so each BusRef is filled once.
  T** out() { return &p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};
using Bus = BusRef<sd_bus, sd_bus_flush_close_unref>;
using Message = BusRef<sd_bus_message, sd_bus_message_unref>;

// kNotManaged lets the caller fall back to lease files; kAnswered ends the search with whatever
// server holds.
enum class NmAnswer { kNotManaged, kAnswered };

// NetworkManager's DHCPv4 options of the device, when it manages the device.
NmAnswer AskNetworkManager(const std::string& if_name, std::string& server) {
  Bus bus;
  // Without a system bus the device counts as unmanaged, so lease files are still tried.
  if (sd_bus_open_system(bus.out()) < 0) return NmAnswer::kNotManaged;
  sd_bus_set_method_call_timeout(bus.get(), kBusTimeoutUsec);

  sd_bus_error error = SD_BUS_ERROR_NULL;
  Message reply;
  int r = sd_bus_call_method(bus.get(), kNmService, "/org/freedesktop/NetworkManager",
                             "org.freedesktop.NetworkManager", "GetDeviceByIpIface", &error,
                             reply.out(), "s", if_name.c_str());
  // The error is freed after every call so that the same variable can be passed to the next call.
  sd_bus_error_free(&error);
  const char* device = nullptr;
  if (r < 0 || sd_bus_message_read(reply.get(), "o", &device) < 0 || !device)
    return NmAnswer::kNotManaged;
  std::string device_path = device;

  int managed = 0;
  r = sd_bus_get_property_trivial(bus.get(), kNmService, device_path.c_str(),
                                  "org.freedesktop.NetworkManager.Device", "Managed", &error, 'b',
                                  &managed);
  sd_bus_error_free(&error);
  if (r < 0 || !managed) return NmAnswer::kNotManaged;

  // sd_bus_get_property_string cannot read an object path, so read the variant by hand.
  Message property;
  r = sd_bus_get_property(bus.get(), kNmService, device_path.c_str(),
                          "org.freedesktop.NetworkManager.Device", "Dhcp4Config", &error,
                          property.out(), "o");
  sd_bus_error_free(&error);
  const char* config = nullptr;
  // NetworkManager uses "/" for "no object", so a managed device with no DHCPv4 configuration is
  // answered with no server.
  if (r < 0 || sd_bus_message_read(property.get(), "o", &config) < 0 || !config ||
      std::string(config) == "/")
    return NmAnswer::kAnswered;  // managed without DHCP: no server
  std::string config_path = config;

  Message options;
  r = sd_bus_get_property(bus.get(), kNmService, config_path.c_str(),
                          "org.freedesktop.NetworkManager.DHCP4Config", "Options", &error,
                          options.out(), "a{sv}");
  sd_bus_error_free(&error);
  if (r < 0) return NmAnswer::kAnswered;
  if (sd_bus_message_enter_container(options.get(), 'a', "{sv}") < 0) return NmAnswer::kAnswered;
  // Each a{sv} entry is a dict entry container: enter it, read the key, then either read or skip
  // the variant and exit. Any read error stops the scan but still counts as answered.
  while (sd_bus_message_enter_container(options.get(), 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(options.get(), "s", &key) < 0) break;
    if (key && std::string(key) == "dhcp_server_identifier") {
      const char* value = nullptr;
      // The variant must hold a string; a value that is not IPv4 text leaves server empty, yet the
      // answer stays final.
      if (sd_bus_message_read(options.get(), "v", "s", &value) >= 0 && value &&
          IsIpv4Text(value))
        server = value;
      return NmAnswer::kAnswered;
    }
    if (sd_bus_message_skip(options.get(), "v") < 0) break;
    if (sd_bus_message_exit_container(options.get()) < 0) break;
  }
  return NmAnswer::kAnswered;
}

// systemd-networkd: "SERVER_ADDRESS=" in the lease file named by the interface index.
std::string FromNetworkdLease(const std::string& dir, std::int32_t if_index) {
  // The lease file is named by the decimal interface index, for example "<dir>/3".
  std::ifstream in(dir + "/" + std::to_string(if_index));
  std::string line;
  const std::string key = "SERVER_ADDRESS=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0) {
      std::string value = line.substr(key.size());
      // Only the first SERVER_ADDRESS line counts, even when its value is not IPv4 text.
      return IsIpv4Text(value) ? value : std::string();
    }
  }
  return {};
}

// dhclient: the last lease block for the interface holds the current lease.
std::string FromDhclientLeases(const std::string& path, const std::string& if_name) {
  std::ifstream in(path);
  std::string line, block_interface, block_server, last;
  // dhclient writes the interface quoted with a trailing semicolon, so eth0 is matched as "eth0";
  // including the quotes.
  const std::string wanted = "\"" + if_name + "\";";
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    // A new block resets both fields so that nothing carries over from the previous lease.
    if (first == "lease") {
      block_interface.clear();
      block_server.clear();
    } else if (first == "interface") {
      words >> block_interface;
    } else if (first == "option") {
      std::string name, value;
      words >> name >> value;
      if (name == "dhcp-server-identifier" && !value.empty() && value.back() == ';') {
        value.pop_back();
        if (IsIpv4Text(value)) block_server = value;
      }
    } else if (first == "}") {
      // Each closing brace of a matching block overwrites last, so the file's last matching block
      // wins.
      if (block_interface == wanted && !block_server.empty()) last = block_server;
    }
  }
  return last;
}

std::vector<std::string> LeaseFiles(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return files;
  while (dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    // Matches names such as "dhclient.eth0.leases"; a file named just "leases" is not matched.
    if (name.size() > 6 && name.compare(name.size() - 6, 6, "leases") == 0)
      files.push_back(dir + "/" + name);
  }
  ::closedir(d);
  // readdir gives no set order, so sorting makes the file that wins the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::string FindDhcpServer(std::int32_t if_index, const std::string& if_name,
                           const DhcpLeaseSources& sources) {
  std::string server;
  // An answer with an empty server returns empty here without reading any lease file.
  if (sources.ask_network_manager && AskNetworkManager(if_name, server) == NmAnswer::kAnswered)
    return server;
  server = FromNetworkdLease(sources.networkd_leases_dir, if_index);
  if (!server.empty()) return server;
  for (const std::string& dir : sources.dhclient_lease_dirs) {
    for (const std::string& file : LeaseFiles(dir)) {
      server = FromDhclientLeases(file, if_name);
      if (!server.empty()) return server;
    }
  }
  return {};
}

}  // namespace tolm3
