/*
 * Builds the adapter list from getifaddrs and merges every address entry of the same interface
 * name into one AdapterInfo. AF_PACKET entries give the index and hardware address, and the first
 * AF_INET entry gives the IP and mask. The gateway is then taken from the best default route per
 * interface and the description from the device list. ReadInterfaceRow reads the whole list again
 * on each call and trims one entry to the sizes InterfaceRow allows.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/adapters.h"
#include "platform/net_devices.h"
#include "platform/routes.h"

namespace tolm3 {
namespace {

std::string DottedText(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return text;
}

std::string DottedText(std::uint32_t network_order) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &network_order, text, sizeof text);
  return text;
}

// The description shown for an interface is the one the device list gives it, so that the
// permanent-address lookup can match the two; an interface the list does not know (e.g. one
// created in another network namespace than /sys shows) is described by its name.
std::map<std::string, std::string> DeviceDescriptions() {
  std::map<std::string, std::string> descriptions;
  for (const NetDevice& device : ListNetDevices()) descriptions[device.name] = device.description;
  return descriptions;
}

std::string DescriptionOf(const std::map<std::string, std::string>& descriptions,
                          const std::string& name) {
  auto it = descriptions.find(name);
  // A device listed with an empty description is also shown by its name.
  return it != descriptions.end() && !it->second.empty() ? it->second : name;
}

}  // namespace

AdapterListRead ReadAdapters() {
  AdapterListRead result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    // errno is not always set on failure, so EIO stands in to keep `error` nonzero.
    result.error = errno ? errno : EIO;
    return result;
  }
  std::map<std::string, AdapterInfo> by_name;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name || !entry->ifa_addr) continue;
    // operator[] creates the entry on first sight of a name, so all of an interface's address
    // entries land in one AdapterInfo.
    AdapterInfo& adapter = by_name[entry->ifa_name];
    adapter.name = entry->ifa_name;
    if (entry->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      adapter.index = link->sll_ifindex;
      std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
      adapter.address.assign(link->sll_addr, link->sll_addr + length);
    } else if (entry->ifa_addr->sa_family == AF_INET && adapter.ip.empty()) {
      adapter.ip = DottedText(entry->ifa_addr);
      adapter.mask = DottedText(entry->ifa_netmask);
    }
  }
  ::freeifaddrs(list);

  // The adapter's gateway is the next hop of its best default route.
  std::map<std::int32_t, const Ipv4Route*> best_default;
  RouteTableRead routes = ReadIpv4Routes();
  for (const Ipv4Route& route : routes.rows) {
    if (route.destination != 0 || route.mask != 0) continue;
    // The first default route seen for an interface is kept unless a later one has a strictly
    // smaller metric. The stored pointers point into `routes.rows`, which lives until the function
    // returns.
    auto [it, inserted] = best_default.emplace(route.if_index, &route);
    if (!inserted && route.metric < it->second->metric) it->second = &route;
  }

  const auto descriptions = DeviceDescriptions();
  for (auto& [name, adapter] : by_name) {
    // An interface with no AF_PACKET entry gets its index by name; an index still 0 means the
    // kernel does not know the name, and the interface is left out.
    if (adapter.index == 0) adapter.index = static_cast<std::int32_t>(::if_nametoindex(name.c_str()));
    if (adapter.index == 0) continue;
    adapter.description = DescriptionOf(descriptions, name);
    auto route = best_default.find(adapter.index);
    if (route != best_default.end() && route->second->gateway != 0)
      adapter.gateway = DottedText(route->second->gateway);
    result.adapters.push_back(std::move(adapter));
  }
  // The map is ordered by name, so this sort produces the interface-index order.
  std::sort(result.adapters.begin(), result.adapters.end(),
            [](const AdapterInfo& a, const AdapterInfo& b) { return a.index < b.index; });
  return result;
}

std::optional<InterfaceRow> ReadInterfaceRow(std::int32_t index) {
  // Indices of 0 or less are rejected before the list is read.
  if (index <= 0) return std::nullopt;
  AdapterListRead list = ReadAdapters();
  auto it = std::find_if(list.adapters.begin(), list.adapters.end(),
                         [index](const AdapterInfo& a) { return a.index == index; });
  if (it == list.adapters.end()) return std::nullopt;
  if (it->address.size() > 8) it->address.resize(8);
  if (it->description.size() > 255) it->description.resize(255);
  return InterfaceRow{index, std::move(it->name), std::move(it->address),
                      std::move(it->description)};
}

}  // namespace tolm3
