#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm3 {

// Where DHCP clients keep their leases; tests point these at their own files.
struct DhcpLeaseSources {
  bool ask_network_manager = true;
  std::string networkd_leases_dir = "/run/systemd/netif/leases";
  std::vector<std::string> dhclient_lease_dirs = {"/var/lib/dhcp", "/var/lib/dhclient"};
};

// The DHCP server (dotted IPv4 text) that gave the interface its address; empty when the
// address was not obtained by DHCP or no DHCP client tells. Blocks at most a few seconds.
std::string FindDhcpServer(std::int32_t if_index, const std::string& if_name,
                           const DhcpLeaseSources& sources = {});

}  // namespace tolm3
