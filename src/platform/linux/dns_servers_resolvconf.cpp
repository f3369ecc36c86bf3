#include <arpa/inet.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/dns_servers.h"

namespace tolm3 {
namespace {

constexpr const char* kResolvedStub = "127.0.0.53";

bool IsIpv4Text(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// "nameserver" lines in order; IPv6 servers are left out (the record holds IPv4 text).
std::vector<std::string> Nameservers(std::istream& in) {
  std::vector<std::string> servers;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, value;
    if (!(words >> keyword >> value) || keyword != "nameserver") continue;
    if (IsIpv4Text(value)) servers.push_back(value);
  }
  return servers;
}

DnsServersRead ReadFile(const std::string& path) {
  DnsServersRead result;
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    if (errno != ENOENT) result.error = errno ? errno : EIO;
    return result;
  }
  result.servers = Nameservers(in);
  if (in.bad()) result = DnsServersRead{EIO, {}};
  return result;
}

}  // namespace

DnsServersRead ReadDnsServers(const DnsConfigPaths& paths) {
  DnsServersRead configured = ReadFile(paths.resolv_conf);
  if (configured.error != 0) return configured;
  // With systemd-resolved's stub the servers that really answer are its upstream ones.
  if (configured.servers.size() == 1 && configured.servers[0] == kResolvedStub) {
    DnsServersRead upstream = ReadFile(paths.resolved_upstream);
    if (upstream.error == 0 && !upstream.servers.empty()) return upstream;
  }
  return configured;
}

}  // namespace tolm3
