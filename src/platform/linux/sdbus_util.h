#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace tolm3 {

// A bus connection that is flushed and released at scope end.
struct SdBus {
  sd_bus* bus = nullptr;
  SdBus() = default;
  SdBus(const SdBus&) = delete;
  SdBus& operator=(const SdBus&) = delete;
  ~SdBus() { sd_bus_flush_close_unref(bus); }
};

// A method reply and its error, both released at scope end.
struct SdReply {
  sd_bus_message* m = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  SdReply() = default;
  SdReply(const SdReply&) = delete;
  SdReply& operator=(const SdReply&) = delete;
  ~SdReply() {
    sd_bus_message_unref(m);
    sd_bus_error_free(&error);
  }
};

// The system bus, or the bus at `address` when one is given (tests run a private one), with
// every method call bounded by `timeout` so that a hung peer cannot hold a worker for ever.
inline bool OpenBus(SdBus& b, const std::string& address, std::chrono::microseconds timeout) {
  if (address.empty()) {
    if (sd_bus_open_system(&b.bus) < 0) return false;
  } else if (sd_bus_new(&b.bus) < 0 || sd_bus_set_address(b.bus, address.c_str()) < 0 ||
             sd_bus_set_bus_client(b.bus, 1) < 0 || sd_bus_start(b.bus) < 0) {
    return false;
  }
  return timeout.count() > 0 &&
         sd_bus_set_method_call_timeout(b.bus, static_cast<std::uint64_t>(timeout.count())) >= 0;
}

}  // namespace tolm3
