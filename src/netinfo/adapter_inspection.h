#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/routes.h"

namespace tolm3 {

class SettingsRecord;
struct DnsServersRead;

// Results of FindDefaultRouteInterface besides an interface index (0 or more).
inline constexpr std::int32_t kNoDefaultRoute = -1;
inline constexpr std::int32_t kRouteTableEmpty = -2;
inline constexpr std::int32_t kRouteTableUnreadable = -3;

// Where the inspection reads the system's state; tests give plain rows.
struct NetworkSources {
  std::function<RouteTableRead()> routes;
  std::function<AdapterListRead()> adapters;
  std::function<DnsServersRead()> dns_servers;
  std::function<std::string(std::int32_t index, const std::string& name)> dhcp_server;
  std::function<std::optional<InterfaceRow>(std::int32_t index)> interface_row;
};

// The running system's routes, adapters, DNS servers, DHCP leases and interface rows.
NetworkSources SystemNetworkSources();

// The interface of the default route (0.0.0.0/0) with the smallest metric; the first one wins
// among equals, and a metric of 4294967295 never wins. kNoDefaultRoute when there is none.
std::int32_t SelectDefaultRoute(const std::vector<Ipv4Route>& rows);

// kRouteTableEmpty / kRouteTableUnreadable when the table cannot be had.
std::int32_t FindDefaultRouteInterface(const NetworkSources& sources);
std::int32_t FindDefaultRouteInterface();

// The row of the default-route interface.
struct DefaultInterface {
  std::int32_t index = 0;
  std::array<std::uint8_t, 8> address{};  // current hardware address; unreported bytes are 0
  std::size_t address_length = 0;
  std::string description;                // at most 255 bytes
};

// 0; -1 when there is no default-route interface (nothing written); -2 when its row cannot be
// read (only `index` written).
int QueryDefaultInterface(DefaultInterface& out, const NetworkSources& sources);
int QueryDefaultInterface(DefaultInterface& out);

// "00:1a:2b:3c:4d:5e": two lowercase hexadecimal digits per byte; missing bytes count as 0.
std::string FormatHardwareAddress(const std::uint8_t* bytes, std::size_t length);

// Fills adapter_description, mac, ip, gateway, mask and dhcp_server from the default-route
// adapter (when it is in the adapter list) and dns1/dns2 from the system's DNS servers. A field
// the run does not reach keeps its value. Results: 0 (also when the route table cannot be read
// or the adapter is not listed); -1 no default route, nothing written; -2 out of memory while
// reading the adapters, -4 the adapter list cannot be read, nothing written; -5 out of memory
// while reading the DNS servers, -7 the DNS configuration cannot be read: the adapter fields
// are written, the DNS fields are not.
int InspectAdapter(SettingsRecord& record, const NetworkSources& sources);
int InspectAdapter(SettingsRecord& record);

}  // namespace tolm3
