#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolm3 {

// A network adapter as the inspection of the default-route adapter sees it. Address texts
// are dotted IPv4 text, empty when the adapter has none.
struct AdapterInfo {
  std::int32_t index = 0;
  std::string name;
  std::string description;
  std::vector<std::uint8_t> address;  // current hardware address, as many bytes as reported
  std::string ip;                     // first IPv4 address
  std::string mask;                   // its mask
  std::string gateway;                // next hop of the best default route over this adapter
};

struct AdapterListRead {
  int error = 0;  // 0, or the system's error number when the list cannot be read
  std::vector<AdapterInfo> adapters;
};

// The adapters of the calling thread's network namespace, in interface-index order.
AdapterListRead ReadAdapters();

// The interface row of one interface: index, current hardware address and description.
struct InterfaceRow {
  std::int32_t index = 0;
  std::string name;
  std::vector<std::uint8_t> address;  // at most 8 bytes
  std::string description;
};

// nullopt when no interface has this index.
std::optional<InterfaceRow> ReadInterfaceRow(std::int32_t index);

}  // namespace tolm3
