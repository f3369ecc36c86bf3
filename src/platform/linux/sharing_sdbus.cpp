#include <systemd/sd-bus.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sharing.h"
#include "platform/linux/sdbus_util.h"

namespace tolm3 {
namespace {

// Linux has no single connection-sharing service; these are the units that do the work when
// a machine shares its uplink by hand: dnsmasq hands out addresses and names to the sharing
// clients (what the Windows sharing service does besides its NAT), miniupnpd opens NAT
// mappings for applications on the shared side (the Windows gateway helper's role).
constexpr std::array<SharingService, 2> kServices{{
    {"SharedAccess", "dnsmasq.service"},
    {"ALG", "miniupnpd.service"},
}};

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNmActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kNmWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr std::uint32_t kNmWifiModeAp = 3;  // NM_802_11_MODE_AP; hotspots run in this mode
constexpr std::size_t kMaxActiveConnections = 64;  // bounds one run against a runaway peer

bool Connect(SdBus& b, const SharingShutdownOptions& options) {
  return OpenBus(b, options.bus_address,
                 std::chrono::duration_cast<std::chrono::microseconds>(options.call_timeout));
}

bool GetString(sd_bus* bus, const char* service, const std::string& path, const char* iface,
               const char* property, std::string* value) {
  char* text = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_get_property_string(bus, service, path.c_str(), iface, property, &error, &text);
  sd_bus_error_free(&error);
  if (r < 0) return false;
  *value = text;
  free(text);
  return true;
}

bool GetPaths(sd_bus* bus, const char* service, const std::string& path, const char* iface,
              const char* property, std::vector<std::string>* paths) {
  SdReply reply;
  if (sd_bus_get_property(bus, service, path.c_str(), iface, property, &reply.error, &reply.m, "ao") < 0 ||
      sd_bus_message_enter_container(reply.m, 'a', "o") < 0) {
    return false;
  }
  const char* item = nullptr;
  while (paths->size() < kMaxActiveConnections && sd_bus_message_read(reply.m, "o", &item) > 0) {
    paths->emplace_back(item);
  }
  return true;
}

// "Opening" a unit: the manager knows a unit file of that name.
bool OpenUnit(sd_bus* bus, const char* unit, std::string* path) {
  SdReply reply;
  const char* object = nullptr;
  if (sd_bus_call_method(bus, kSystemd, kSystemdPath, kManager, "LoadUnit", &reply.error, &reply.m,
                         "s", unit) < 0 ||
      sd_bus_message_read(reply.m, "o", &object) < 0) {
    return false;
  }
  *path = object;
  std::string load_state;
  return GetString(bus, kSystemd, *path, "org.freedesktop.systemd1.Unit", "LoadState", &load_state) &&
         load_state != "not-found";
}

void StopUnit(sd_bus* bus, const char* unit) {
  SdReply reply;
  // No interactive authorisation: without the right, polkit refuses at once instead of asking.
  sd_bus_call_method(bus, kSystemd, kSystemdPath, kManager, "StopUnit", &reply.error, &reply.m, "ss",
                     unit, "replace");
}

bool InAccessPointMode(sd_bus* bus, const std::string& active) {
  std::string type;
  if (!GetString(bus, kNm, active, kNmActive, "Type", &type) || type != "802-11-wireless") return false;
  std::vector<std::string> devices;
  if (!GetPaths(bus, kNm, active, kNmActive, "Devices", &devices)) return false;
  for (const std::string& device : devices) {
    SdReply reply;
    std::uint32_t mode = 0;
    if (sd_bus_get_property_trivial(bus, kNm, device.c_str(), kNmWireless, "Mode", &reply.error, 'u',
                                    &mode) >= 0 &&
        mode == kNmWifiModeAp) {
      return true;
    }
  }
  return false;
}

void StopAccessPoints(sd_bus* bus) {
  std::vector<std::string> active;
  if (!GetPaths(bus, kNm, kNmPath, kNm, "ActiveConnections", &active)) return;
  for (const std::string& connection : active) {
    if (!InAccessPointMode(bus, connection)) continue;
    SdReply reply;
    sd_bus_call_method(bus, kNm, kNmPath, kNm, "DeactivateConnection", &reply.error, &reply.m, "o",
                       connection.c_str());
  }
}

}  // namespace

std::span<const SharingService> SharingServices() { return kServices; }

void StopConnectionSharing(const SharingShutdownOptions& options) {
  SdBus b;
  if (!Connect(b, options)) return;
  for (const SharingService& service : kServices) {
    const std::string unit(service.platform_name);
    std::string path;
    if (!OpenUnit(b.bus, unit.c_str(), &path)) return;
    StopUnit(b.bus, unit.c_str());
  }
  StopAccessPoints(b.bus);
}

}  // namespace tolm3
