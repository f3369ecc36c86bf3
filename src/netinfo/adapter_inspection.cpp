/*
 * Reads the system's network state through a NetworkSources bundle of callbacks and turns it into
 * settings fields and a default-interface row. SystemNetworkSources binds each callback to the
 * platform readers; every public function also has an overload that takes the bundle, so the same
 * logic runs on plain rows. The default route's interface index is the key for both paths:
 * QueryDefaultInterface looks up its interface row, and InspectAdapter finds it in the adapter
 * list and then reads the DNS servers. InspectAdapter writes the adapter fields before it reads
 * DNS, which is why a DNS failure still leaves them written.
 */
#include "netinfo/adapter_inspection.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "core/settings_record.h"
#include "platform/dhcp_server.h"
#include "platform/dns_servers.h"

namespace tolm3 {

NetworkSources SystemNetworkSources() {
  NetworkSources sources;
  sources.routes = [] { return ReadIpv4Routes(); };
  sources.adapters = [] { return ReadAdapters(); };
  sources.dns_servers = [] { return ReadDnsServers(); };
  sources.dhcp_server = [](std::int32_t index, const std::string& name) {
    return FindDhcpServer(index, name);
  };
  sources.interface_row = [](std::int32_t index) { return ReadInterfaceRow(index); };
  return sources;
}

std::int32_t SelectDefaultRoute(const std::vector<Ipv4Route>& rows) {
  // Starting at the largest metric with a strict less-than keeps the first row among equal
  // metrics; for example, metrics 25 on interface 3 and then 10 on interface 7 give 7.
  std::uint32_t best_metric = 0xffffffffu;
  std::int32_t result = kNoDefaultRoute;
  for (const Ipv4Route& row : rows) {
    if (row.destination != 0 || row.mask != 0) continue;
    if (row.metric < best_metric) {
      best_metric = row.metric;
      result = row.if_index;
    }
  }
  return result;
}

std::int32_t FindDefaultRouteInterface(const NetworkSources& sources) {
  RouteTableRead table = sources.routes();
  switch (table.status) {
    case RouteReadStatus::kNoRows:
      return kRouteTableEmpty;
    case RouteReadStatus::kFailed:
      return kRouteTableUnreadable;
    case RouteReadStatus::kOk:
      break;
  }
  return SelectDefaultRoute(table.rows);
}

std::int32_t FindDefaultRouteInterface() { return FindDefaultRouteInterface(SystemNetworkSources()); }

int QueryDefaultInterface(DefaultInterface& out, const NetworkSources& sources) {
  std::int32_t index = FindDefaultRouteInterface(sources);
  // All three negative results (no route, empty table, unreadable table) end here before `out` is
  // touched.
  if (index < 0) return -1;
  out.index = index;
  std::optional<InterfaceRow> row = sources.interface_row(index);
  if (!row) return -2;
  // Zeroing first means that a 6-byte row leaves bytes 6 and 7 at 0, with address_length 6; a row
  // longer than 8 bytes is cut to 8.
  out.address = {};
  out.address_length = std::min(row->address.size(), out.address.size());
  std::copy_n(row->address.begin(), out.address_length, out.address.begin());
  out.description = row->description.substr(0, 255);
  return 0;
}

int QueryDefaultInterface(DefaultInterface& out) {
  return QueryDefaultInterface(out, SystemNetworkSources());
}

std::string FormatHardwareAddress(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t b[6] = {};
  // At most six bytes are used, and a shorter input leaves the rest at 0: {0x00,0x1a,0x2b,0x3c}
  // gives "00:1a:2b:3c:00:00".
  for (std::size_t i = 0; i < 6 && i < length; ++i) b[i] = bytes[i];
  // Seventeen characters plus the terminating NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return text;
}

int InspectAdapter(SettingsRecord& record, const NetworkSources& sources) {
  // A table that cannot be read (-2, -3) is looked for like an index: no adapter has it.
  std::int32_t index = FindDefaultRouteInterface(sources);
  // Only a missing default route stops the run; -2 and -3 go on to the adapter search and to the
  // DNS read.
  if (index == kNoDefaultRoute) return -1;

  AdapterListRead list;
  try {
    list = sources.adapters();
  } catch (const std::bad_alloc&) {
    return -2;
  }
  if (list.error != 0) return -4;
  for (const AdapterInfo& adapter : list.adapters) {
    if (adapter.index != index) continue;
    std::string dhcp = sources.dhcp_server(adapter.index, adapter.name);
    std::string mac = FormatHardwareAddress(adapter.address.data(), adapter.address.size());
    record.Update([&](SettingsImage& image) {
      SetText(image.adapter_description, adapter.description);
      SetText(image.mac, mac);
      SetText(image.ip, adapter.ip);
      SetText(image.gateway, adapter.gateway);
      SetText(image.mask, adapter.mask);
      SetText(image.dhcp_server, dhcp);
    });
    // Only the first adapter with the index is used; when none matches, the adapter fields stay as
    // they were and the run still reads DNS.
    break;
  }

  DnsServersRead dns;
  try {
    dns = sources.dns_servers();
  } catch (const std::bad_alloc&) {
    return -5;
  }
  if (dns.error != 0) {
    // Kept under the name of the call it stands for, for those who know the message.
    std::fprintf(stderr, "GetNetworkParams failed with error: %d\n", dns.error);
    return -7;
  }
  record.Update([&](SettingsImage& image) {
    // With no servers, dns1 is cleared, while dns2 keeps its old value unless a second server
    // exists.
    SetText(image.dns1, dns.servers.empty() ? std::string() : dns.servers[0]);
    if (dns.servers.size() > 1) SetText(image.dns2, dns.servers[1]);
  });
  return 0;
}

int InspectAdapter(SettingsRecord& record) { return InspectAdapter(record, SystemNetworkSources()); }

}  // namespace tolm3
