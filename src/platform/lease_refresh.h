#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tolm3 {

enum class LeaseRefreshResult {
  kRefreshed,     // the network service renewed the lease (or reactivated the connection)
  kNoInterface,   // no interface has this index
  kFailed,        // neither NetworkManager nor systemd-networkd could do it in time
};

struct LeaseRefreshOptions {
  // Bounds the whole run: a device that does not come back in time counts as failed.
  std::chrono::milliseconds timeout{30000};
  // The D-Bus system bus; empty means the default one (tests give a private bus).
  std::string bus_address;
  // The systemd-networkd command line tool; empty means the usual places are tried.
  std::string networkctl;
};

// Releases and renews the IPv4 address lease of one interface, waiting at most
// options.timeout. Blocks the calling thread: run it off the UI thread.
LeaseRefreshResult RefreshAddressLease(std::int32_t if_index, const LeaseRefreshOptions& options = {});

}  // namespace tolm3
