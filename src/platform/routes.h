#pragma once

#include <cstdint>
#include <vector>

namespace tolm3 {

// One IPv4 route of the main routing table. Addresses are in network byte order, as the
// kernel gives them; a default route has destination 0 and mask 0.
struct Ipv4Route {
  std::uint32_t destination = 0;
  std::uint32_t mask = 0;
  std::uint32_t gateway = 0;  // 0 when the route has no next hop address
  std::int32_t if_index = 0;
  std::uint32_t metric = 0;   // the route's priority; 0 when the kernel reports none
};

enum class RouteReadStatus { kOk, kNoRows, kFailed };

struct RouteTableRead {
  RouteReadStatus status = RouteReadStatus::kFailed;
  std::vector<Ipv4Route> rows;  // in the order the system lists them
};

// The unicast IPv4 routes of the main table of the calling thread's network namespace.
RouteTableRead ReadIpv4Routes();

}  // namespace tolm3
