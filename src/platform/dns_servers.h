#pragma once

#include <string>
#include <vector>

namespace tolm3 {

// Where the system's resolver configuration lives; tests point these at their own files.
struct DnsConfigPaths {
  std::string resolv_conf = "/etc/resolv.conf";
  // Used when resolv_conf names only the local stub resolver 127.0.0.53.
  std::string resolved_upstream = "/run/systemd/resolve/resolv.conf";
};

struct DnsServersRead {
  int error = 0;  // 0, or the system's error number when the configuration cannot be read
  std::vector<std::string> servers;  // IPv4 servers as dotted text, in the configured order
};

// A missing configuration file is an empty list, not an error.
DnsServersRead ReadDnsServers(const DnsConfigPaths& paths = {});

}  // namespace tolm3
