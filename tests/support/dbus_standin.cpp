/*
 * Stands in for systemd's manager and NetworkManager on a test bus, and runs the dbus-daemon that
 * carries that bus. PrivateBus forks dbus-daemon and reads the bus address it prints. DbusStandin
 * connects to that address, registers vtables whose callbacks all reach the same object through
 * userdata, takes the two well-known names and then serves calls on its own thread. Each callback
 * records a line through Record before it answers, so tests read the order of calls back through
 * Calls. Paths are built from indexes into Config::active, and the property getters parse those
 * indexes back out of the path.
 */
#include "support/dbus_standin.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tolm3::test {
namespace {

constexpr const char* kUnitPrefix = "/org/freedesktop/systemd1/unit";
constexpr const char* kActivePrefix = "/org/freedesktop/NetworkManager/ActiveConnection";
constexpr const char* kDevicePrefix = "/org/freedesktop/NetworkManager/Devices";

// Returns the text after the last slash, or the whole string when there is none; "/a/b/3" gives
// "3".
std::string LastElement(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

DbusStandin* Self(void* userdata) { return static_cast<DbusStandin*>(userdata); }

// Records the call; true when the call is to stay unanswered.
bool Hangs(DbusStandin* self, const std::string& call) {
  // Recording comes first, so hung calls still show up in Calls().
  self->Record(call);
  return self->config().hang.count(call) > 0;
}

int LoadUnit(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char* unit = nullptr;
  if (sd_bus_message_read(m, "s", &unit) < 0) return -EINVAL;
  // Returning 1 without sending a reply leaves the caller's call pending until it times out.
  if (Hangs(Self(userdata), std::string("LoadUnit ") + unit)) return 1;
  char* path = nullptr;
  // sd-bus escapes the unit name into one path label under the prefix, and LoadState reverses that
  // escaping.
  if (sd_bus_path_encode(kUnitPrefix, unit, &path) < 0) return -ENOMEM;
  const int r = sd_bus_reply_method_return(m, "o", path);
  free(path);
  return r;
}

int StopUnit(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  const char *unit = nullptr, *mode = nullptr;
  if (sd_bus_message_read(m, "ss", &unit, &mode) < 0) return -EINVAL;
  DbusStandin* self = Self(userdata);
  if (Hangs(self, std::string("StopUnit ") + unit + " " + mode)) return 1;
  // Only units listed in config().units can be stopped; any other name gets the NoSuchUnit error
  // reply through the negative return of sd_bus_error_setf.
  if (!self->config().units.count(unit)) {
    return sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.", unit);
  }
  return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
}

int LoadState(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
              void* userdata, sd_bus_error*) {
  char* unit = nullptr;
  // Decoding returns 0 when the path is not under kUnitPrefix, so both 0 and errors are rejected.
  if (sd_bus_path_decode(path, kUnitPrefix, &unit) <= 0) return -EINVAL;
  DbusStandin* self = Self(userdata);
  self->Record(std::string("LoadState ") + unit);
  const auto it = self->config().units.find(unit);
  // The unit name from decoding is a malloc'd string, and it is freed only after the lookup that
  // uses it.
  free(unit);
  return sd_bus_message_append(reply, "s", it == self->config().units.end() ? "not-found" : it->second.c_str());
}

int ActiveConnections(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                      void* userdata, sd_bus_error*) {
  DbusStandin* self = Self(userdata);
  self->Record("ActiveConnections");
  int r = sd_bus_message_open_container(reply, 'a', "o");
  // Each entry of active gets the path kActivePrefix/<i>, and Type and Devices map that index back
  // through ActiveAt; the loop stops at the first append error.
  for (std::size_t i = 0; r >= 0 && i < self->config().active.size(); ++i) {
    r = sd_bus_message_append(reply, "o", (std::string(kActivePrefix) + "/" + std::to_string(i)).c_str());
  }
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

int Deactivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char* path = nullptr;
  if (sd_bus_message_read(m, "o", &path) < 0) return -EINVAL;
  if (Hangs(Self(userdata), "DeactivateConnection " + LastElement(path))) return 1;
  return sd_bus_reply_method_return(m, "");
}

const DbusStandin::ActiveConnection* ActiveAt(DbusStandin* self, const char* path) {
  // The last path element is parsed as a decimal index, and a value past the end of active gives
  // nullptr.
  const std::size_t i = std::strtoul(LastElement(path).c_str(), nullptr, 10);
  return i < self->config().active.size() ? &self->config().active[i] : nullptr;
}

int Type(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
         sd_bus_error*) {
  DbusStandin* self = Self(userdata);
  self->Record("Type " + LastElement(path));
  const auto* active = ActiveAt(self, path);
  return active ? sd_bus_message_append(reply, "s", active->type.c_str()) : -ENOENT;
}

int Devices(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
            void* userdata, sd_bus_error*) {
  DbusStandin* self = Self(userdata);
  const std::string index = LastElement(path);
  self->Record("Devices " + index);
  const auto* active = ActiveAt(self, path);
  if (!active) return -ENOENT;
  int r = sd_bus_message_open_container(reply, 'a', "o");
  // Device paths have the form "<i>_<j>". Connection 1 with two modes gives Devices/1_0 and
  // Devices/1_1.
  for (std::size_t j = 0; r >= 0 && j < active->modes.size(); ++j) {
    r = sd_bus_message_append(reply, "o",
                              (std::string(kDevicePrefix) + "/" + index + "_" + std::to_string(j)).c_str());
  }
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

int Mode(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
         sd_bus_error*) {
  DbusStandin* self = Self(userdata);
  const std::string name = LastElement(path);
  self->Record("Mode " + name);
  // strtoul stops at '_', so "1_1" yields i = 1; the second parse reads the digits after '_' as j.
  const std::size_t i = std::strtoul(name.c_str(), nullptr, 10);
  const std::size_t j = std::strtoul(name.substr(name.find('_') + 1).c_str(), nullptr, 10);
  // -ENOENT is returned for an index past either list.
  if (i >= self->config().active.size() || j >= self->config().active[i].modes.size()) return -ENOENT;
  return sd_bus_message_append(reply, "u", self->config().active[i].modes[j]);
}

// The manager and the NetworkManager root are single objects. The other tables are registered as
// fallbacks on a prefix, so they serve every path below it.
const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("LoadUnit", "s", "o", LoadUnit, 0),
    SD_BUS_METHOD("StopUnit", "ss", "o", StopUnit, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kUnit[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("LoadState", "s", LoadState, 0, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kNetworkManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ActiveConnections", "ao", ActiveConnections, 0, 0),
    SD_BUS_METHOD("DeactivateConnection", "o", "", Deactivate, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kActive[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Type", "s", Type, 0, 0),
    SD_BUS_PROPERTY("Devices", "ao", Devices, 0, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kWireless[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Mode", "u", Mode, 0, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

PrivateBus::PrivateBus() {
  int out[2];
  // O_CLOEXEC keeps the read end out of dbus-daemon; dup2 clears the flag on the new stdout.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls here. The daemon goes when the test process goes, even
    // when that one crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the death signal would never come, so the child
    // exits instead.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // Closing the write end first means the read loop sees EOF if dbus-daemon exits without
  // printing.
  if (pid < 0) {
    ::close(out[0]);
    return;
  }
  pid_ = pid;
  // The first line of stdout is the address from --print-address; if exec failed, EOF leaves
  // address_ empty.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
  ::close(out[0]);
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

DbusStandin::DbusStandin(const std::string& address, Config config) : config_(std::move(config)) {
  // When any setup step fails, the constructor returns early with ready_ still false and no thread
  // running.
  if (sd_bus_new(&bus_) < 0) return;
  // Bus-client mode makes sd_bus_start do the Hello handshake, which sd_bus_request_name needs.
  if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
      sd_bus_start(bus_) < 0) {
    return;
  }
  auto add = [&](const char* path, const char* iface, const sd_bus_vtable* vtable, bool fallback) {
    sd_bus_slot* slot = nullptr;
    // this is the userdata that Self() casts back in every callback.
    const int r = fallback ? sd_bus_add_fallback_vtable(bus_, &slot, path, iface, vtable, nullptr, this)
                           : sd_bus_add_object_vtable(bus_, &slot, path, iface, vtable, this);
    if (r >= 0) slots_.push_back(slot);
    return r >= 0;
  };
  bool ok = true;
  if (config_.systemd) {
    // The names are requested only after the objects are registered, so a client that sees the
    // name finds the objects.
    ok = ok && add("/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", kManager, false) &&
         add(kUnitPrefix, "org.freedesktop.systemd1.Unit", kUnit, true) &&
         sd_bus_request_name(bus_, "org.freedesktop.systemd1", 0) >= 0;
  }
  if (config_.network_manager) {
    ok = ok &&
         add("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", kNetworkManager, false) &&
         add(kActivePrefix, "org.freedesktop.NetworkManager.Connection.Active", kActive, true) &&
         add(kDevicePrefix, "org.freedesktop.NetworkManager.Device.Wireless", kWireless, true) &&
         sd_bus_request_name(bus_, "org.freedesktop.NetworkManager", 0) >= 0;
  }
  if (!ok) return;
  ready_ = true;
  // The bus is used only on this thread until the destructor joins it.
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) break;
      // sd_bus_process returns 0 when it has nothing to do. The wait timeout is in microseconds,
      // so stop_ is checked at least every 20 ms.
      if (r == 0) sd_bus_wait(bus_, 20000);
    }
  });
}

DbusStandin::~DbusStandin() {
  stop_.store(true);
  // The join must come before the slots and the bus are released, because the thread uses both.
  if (thread_.joinable()) thread_.join();
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus_);
}

void DbusStandin::Record(const std::string& call) {
  // Callbacks call this from the bus thread while tests call Calls() from their own, so both take
  // the mutex; Calls() returns a copy.
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

std::vector<std::string> DbusStandin::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace tolm3::test
