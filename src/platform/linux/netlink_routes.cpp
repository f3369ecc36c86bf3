/*
 * Reads the kernel's IPv4 unicast routes in the main table over a netlink route socket.
 * ReadIpv4Routes sends one dump request and reads replies until NLMSG_DONE. It hands each
 * RTM_NEWROUTE message to ParseRoute, which fills in the destination, mask, gateway, interface
 * index and metric from the message's attributes. A receive failure, a timeout or a netlink error
 * gives an empty default result, not a partial table.
 */
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/routes.h"
#include "platform/linux/unique_fd.h"

namespace tolm3 {
namespace {

std::uint32_t MaskOf(unsigned prefix_len) {
  if (prefix_len == 0) return 0;
  // Shifting a 32-bit value by 32 is undefined, so /32 takes the full mask directly. For example,
  // /24 gives 0xffffff00 before the byte swap.
  std::uint32_t host = prefix_len >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefix_len);
  // Network byte order, like the destination.
  return htonl(host);
}

// Returns false when the message is not a route of ours.
bool ParseRoute(const nlmsghdr* header, Ipv4Route& route) {
  const auto* rtm = static_cast<const rtmsg*>(NLMSG_DATA(header));
  // The length is checked before any rtmsg field is read.
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
  if (rtm->rtm_family != AF_INET || rtm->rtm_type != RTN_UNICAST) return false;
  // rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, carries the full table id
  // and replaces it.
  std::uint32_t table = rtm->rtm_table;
  route = Ipv4Route{};
  route.mask = MaskOf(rtm->rtm_dst_len);
  // The walk is bounded by the payload length, and RTA_OK stops at the first attribute that does
  // not fit.
  int length = static_cast<int>(RTM_PAYLOAD(header));
  for (auto* attr = RTM_RTA(rtm); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
    const void* data = RTA_DATA(attr);
    const auto size = RTA_PAYLOAD(attr);
    switch (attr->rta_type) {
      case RTA_TABLE:
        if (size >= 4) std::memcpy(&table, data, 4);
        break;
      case RTA_DST:
        if (size >= 4) std::memcpy(&route.destination, data, 4);
        break;
      case RTA_GATEWAY:
        if (size >= 4) std::memcpy(&route.gateway, data, 4);
        break;
      case RTA_OIF:
        if (size >= 4) std::memcpy(&route.if_index, data, 4);
        break;
      case RTA_PRIORITY:
        if (size >= 4) std::memcpy(&route.metric, data, 4);
        break;
      case RTA_MULTIPATH:
        // A multipath route counts with its first next hop.
        if (size >= sizeof(rtnexthop) && route.if_index == 0) {
          const auto* hop = static_cast<const rtnexthop*>(data);
          route.if_index = hop->rtnh_ifindex;
          // The hop's own attributes follow its header, and they are read only when the hop fits
          // inside this attribute.
          int hop_attrs = static_cast<int>(hop->rtnh_len) - static_cast<int>(RTNH_LENGTH(0));
          if (hop->rtnh_len <= size) {
            for (auto* a = RTNH_DATA(hop); RTA_OK(a, hop_attrs); a = RTA_NEXT(a, hop_attrs)) {
              if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) >= 4)
                std::memcpy(&route.gateway, RTA_DATA(a), 4);
            }
          }
        }
        break;
      default:
        break;
    }
  }
  // The table can be known only after every attribute has been read, so routes of other tables are
  // rejected only at this point.
  return table == RT_TABLE_MAIN;
}

}  // namespace

RouteTableRead ReadIpv4Routes() {
  RouteTableRead result;
  UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (sock.get() < 0) return result;
  // A 2-second receive timeout: a timed-out recv returns an error, which gives the empty result
  // below.
  timeval timeout{2, 0};  // the kernel answers at once; never hang the caller
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    rtmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // Replies carry this sequence number; messages with any other number are skipped below.
  request.header.nlmsg_seq = 1;
  request.body.rtm_family = AF_INET;
  // ParseRoute still checks each reply's table, so routes of other tables are dropped even if they
  // are returned.
  request.body.rtm_table = RT_TABLE_MAIN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return result;

  std::vector<char> buffer(32 * 1024);
  for (;;) {
    ssize_t got = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    // An error, a timeout or end of stream discards any rows already gathered.
    if (got <= 0) return RouteTableRead{};
    int left = static_cast<int>(got);
    // WORKAROUND: the kernel's NLMSG_OK compares the unsigned message length with an int
    // length, which clang reports under -Wsign-compare.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
#pragma GCC diagnostic pop
      if (header->nlmsg_seq != 1) continue;
      if (header->nlmsg_type == NLMSG_DONE) {
        // An empty main table is reported apart from a failed read.
        result.status = result.rows.empty() ? RouteReadStatus::kNoRows : RouteReadStatus::kOk;
        return result;
      }
      // A netlink error ends the dump with the empty default result.
      if (header->nlmsg_type == NLMSG_ERROR) return RouteTableRead{};
      if (header->nlmsg_type != RTM_NEWROUTE) continue;
      Ipv4Route route;
      if (ParseRoute(header, route)) result.rows.push_back(route);
    }
  }
}

}  // namespace tolm3
