#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace tolm3::test {

// A private message bus (dbus-daemon with the session policy) for one test; gone with the object.
class PrivateBus final {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }  // empty when the daemon failed

 private:
  int pid_ = -1;
  std::string address_;
};

// Plays systemd's manager and NetworkManager on a bus, as far as the sharing shutdown uses
// them, and records every call it sees, in arrival order:
//   "LoadUnit <unit>", "LoadState <unit>", "StopUnit <unit> <mode>", "ActiveConnections",
//   "Type <i>", "Devices <i>", "Mode <i>_<j>", "DeactivateConnection <i>"
// where <i> indexes `active` and <j> the devices of that connection.
class DbusStandin final {
 public:
  struct ActiveConnection {
    std::string type;                  // e.g. "802-11-wireless", "802-3-ethernet"
    std::vector<std::uint32_t> modes;  // one wireless device each: 2 infrastructure, 3 AP
  };
  struct Config {
    std::map<std::string, std::string> units;  // unit -> LoadState; any other unit is "not-found"
    std::vector<ActiveConnection> active;
    std::set<std::string> hang;  // recorded calls (as above) that get no answer at all
    bool systemd = true;          // own the systemd name
    bool network_manager = true;  // own the NetworkManager name
  };

  DbusStandin(const std::string& address, Config config);
  ~DbusStandin();
  DbusStandin(const DbusStandin&) = delete;
  DbusStandin& operator=(const DbusStandin&) = delete;

  bool ready() const { return ready_; }
  std::vector<std::string> Calls() const;

  // Internal: used by the sd-bus callbacks.
  void Record(const std::string& call);
  const Config& config() const { return config_; }

 private:
  Config config_;
  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tolm3::test
