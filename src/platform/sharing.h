#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace tolm3 {

// A service of the system's own connection sharing, by its Windows name and the name of what
// stands for it on this platform.
struct SharingService {
  std::string_view windows_name;
  std::string_view platform_name;
};

// The services stopped, in the order they are stopped: connection sharing, then its helper.
std::span<const SharingService> SharingServices();

struct SharingShutdownOptions {
  // Where the service manager and the network manager are reached; empty means the system's.
  std::string bus_address;
  // Bound on every single call, so a hung peer cannot keep a run alive for long.
  std::chrono::milliseconds call_timeout{5000};
};

// Stops the system's connection sharing, synchronously, silently, in this order: service 1
// (absent or unreachable: stop here), service 2 (likewise), then the wireless access points.
// A stop that is refused does not end the run.
void StopConnectionSharing(const SharingShutdownOptions& options = {});

}  // namespace tolm3
