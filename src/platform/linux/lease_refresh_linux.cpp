/*
 * Makes an interface renew its DHCP lease, all within one deadline. RefreshAddressLease turns the
 * interface index into a name and first tries NetworkManager. That path finds the device and its
 * active connection, activates the same connection again, and polls the new activation until it is
 * activated, has failed or runs out of time. If that path fails, it runs "networkctl renew" for
 * systemd-networkd. Both steps measure against the same steady-clock deadline, so the second gets
 * only the time the first left.
 */
#include <net/if.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/lease_refresh.h"
#include "platform/process_run.h"
#include "platform/linux/sdbus_util.h"

namespace tolm3 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNmDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kNmActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr std::uint32_t kActiveActivated = 2;    // NM_ACTIVE_CONNECTION_STATE_ACTIVATED
constexpr std::uint32_t kActiveDeactivated = 4;  // NM_ACTIVE_CONNECTION_STATE_DEACTIVATED
constexpr auto kPollPeriod = std::chrono::milliseconds(200);

// Clamped at zero so that a passed deadline gives no negative wait; callers treat a count of 0 as
// expired.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// The bus connection may take only the time still left before the deadline.
bool Connect(SdBus& b, const LeaseRefreshOptions& options, Clock::time_point deadline) {
  return OpenBus(b, options.bus_address,
                 std::chrono::duration_cast<std::chrono::microseconds>(Left(deadline)));
}

// Fails when the call fails or the value is not an object path; the path is copied into value
// before the reply goes out of scope.
bool GetPath(sd_bus* bus, const std::string& path, const char* iface, const char* property,
             std::string* value) {
  SdReply reply;
  const char* object = nullptr;
  if (sd_bus_get_property(bus, kNm, path.c_str(), iface, property, &reply.error, &reply.m, "o") < 0 ||
      sd_bus_message_read(reply.m, "o", &object) < 0) {
    return false;
  }
  *value = object;
  return true;
}

// NetworkManager: activating the device's own connection again tears it down and brings it
// up afresh, which releases the lease and asks for a new one. Waits until the new activation
// is complete. False when NetworkManager does not manage the device or the activation fails.
bool ReactivateWithNetworkManager(const std::string& if_name, const LeaseRefreshOptions& options,
                                  Clock::time_point deadline) {
  SdBus b;
  if (!Connect(b, options, deadline)) return false;
  std::string device;
  {
    SdReply reply;
    const char* object = nullptr;
    if (sd_bus_call_method(b.bus, kNm, kNmPath, kNm, "GetDeviceByIpIface", &reply.error, &reply.m, "s",
                           if_name.c_str()) < 0 ||
        sd_bus_message_read(reply.m, "o", &object) < 0) {
      return false;
    }
    // The path is copied into a string before the block ends and its reply goes out of scope.
    device = object;
  }
  std::string active;
  std::string connection;
  // "/" as a path means no object, so a device with no active connection, or one with no profile
  // behind it, fails here and networkd is tried next.
  if (!GetPath(b.bus, device, kNmDevice, "ActiveConnection", &active) || active == "/" ||
      !GetPath(b.bus, active, kNmActive, "Connection", &connection) || connection == "/") {
    return false;
  }
  std::string renewed;
  {
    SdReply reply;
    const char* object = nullptr;
    // Arguments are the connection profile, the device and "/" for no specific object; the reply
    // is the path of the new activation, which is then polled.
    if (sd_bus_call_method(b.bus, kNm, kNmPath, kNm, "ActivateConnection", &reply.error, &reply.m, "ooo",
                           connection.c_str(), device.c_str(), "/") < 0 ||
        sd_bus_message_read(reply.m, "o", &object) < 0) {
      return false;
    }
    renewed = object;
  }
  // Polls every 200 ms, or less when the deadline is near. Running out of time returns false even
  // though the activation may still finish later.
  while (Clock::now() < deadline) {
    SdReply reply;
    std::uint32_t state = 0;
    // The object goes away when the activation fails.
    if (sd_bus_get_property_trivial(b.bus, kNm, renewed.c_str(), kNmActive, "State", &reply.error, 'u',
                                    &state) < 0 ||
        state == kActiveDeactivated) {
      return false;
    }
    if (state == kActiveActivated) return true;
    std::this_thread::sleep_for(std::min(kPollPeriod, Left(deadline)));
  }
  return false;
}

std::string FindNetworkctl(const LeaseRefreshOptions& options) {
  // An explicit program path wins; otherwise the first of two fixed paths that is executable is
  // used.
  if (!options.networkctl.empty()) return options.networkctl;
  for (const char* path : {"/usr/bin/networkctl", "/bin/networkctl"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// systemd-networkd: "networkctl renew" asks for a new lease at once.
bool RenewWithNetworkd(const std::string& if_name, const LeaseRefreshOptions& options,
                       Clock::time_point deadline) {
  const std::string program = FindNetworkctl(options);
  // With no time left the program is not started at all.
  if (program.empty() || Left(deadline).count() == 0) return false;
  // The child gets only LC_ALL=C and, when set, the caller's PATH, for example {"LC_ALL=C",
  // "PATH=/usr/bin:/bin"}.
  std::vector<std::string> env{"LC_ALL=C"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  const ProcessResult run = RunProgram(program, {"networkctl", "renew", if_name}, env, Left(deadline), 4096);
  // Counts only a run that started, ended before the deadline and exited with 0.
  return run.started && !run.timed_out && run.exit_code == 0;
}

}  // namespace

LeaseRefreshResult RefreshAddressLease(std::int32_t if_index, const LeaseRefreshOptions& options) {
  char name[IF_NAMESIZE] = {};
  // An index of 0 or below, or one with no interface, is reported apart from a failed refresh.
  if (if_index <= 0 || ::if_indextoname(static_cast<unsigned>(if_index), name) == nullptr) {
    return LeaseRefreshResult::kNoInterface;
  }
  const Clock::time_point deadline = Clock::now() + options.timeout;
  // networkd is tried only when the NetworkManager path returns false, and both share the deadline
  // set above.
  if (ReactivateWithNetworkManager(name, options, deadline) || RenewWithNetworkd(name, options, deadline)) {
    return LeaseRefreshResult::kRefreshed;
  }
  return LeaseRefreshResult::kFailed;
}

}  // namespace tolm3
