/*
 * Reads a network interface's permanent hardware address through the SIOCETHTOOL ioctl with
 * ETHTOOL_GPERMADDR, which can differ from the address currently assigned.
 */
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/permanent_address.h"

namespace tolm3 {
namespace {
constexpr std::size_t kMaxAddressLength = 32;  // the kernel's MAX_ADDR_LEN
}  // namespace

std::optional<HardwareAddress> ReadPermanentAddress(const std::string& if_name) {
  // The name must fit ifreq's name field with its terminator, so at most IFNAMSIZ-1 bytes are
  // accepted.
  if (if_name.empty() || if_name.size() >= IFNAMSIZ) return std::nullopt;
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return std::nullopt;

  // ethtool_perm_addr ends in a flexible array; give it room for any hardware address.
  alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + kMaxAddressLength] = {};
  auto* request = reinterpret_cast<ethtool_perm_addr*>(buffer);
  request->cmd = ETHTOOL_GPERMADDR;
  request->size = kMaxAddressLength;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, if_name.data(), if_name.size());
  ifr.ifr_data = reinterpret_cast<char*>(buffer);
  int r = ::ioctl(sock, SIOCETHTOOL, &ifr);
  ::close(sock);
  if (r != 0) return std::nullopt;

  HardwareAddress address{};
  // The kernel sets size to the address's real length. Only that many bytes are copied, capped at
  // HardwareAddress's size, and the remaining bytes stay zero.
  std::memcpy(address.data(), request->data, std::min<std::size_t>(request->size, address.size()));
  return address;
}

}  // namespace tolm3
