#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolm3 {

// Sends one datagram from a fresh, unbound IPv4 UDP socket (the system picks the source port)
// to `address` (host byte order) and `port`. Returns false on any failure; no broadcast
// permission is asked for.
bool SendUdpDatagram(std::uint32_t address, std::uint16_t port, const void* data, std::size_t size);

// One IPv4 UDP socket bound to all local addresses, read by one thread, woken by any other.
class UdpListener {
 public:
  enum class OpenStatus { kOk, kInitFailed, kSocketFailed, kBindFailed };
  enum class ReceiveResult { kDatagram, kFailed, kWoken };

  virtual ~UdpListener() = default;
  virtual OpenStatus status() const = 0;
  // The bound port (useful when opened on port 0 in tests); 0 unless status() is kOk.
  virtual std::uint16_t port() const = 0;
  // Waits for one datagram. A longer datagram is cut to `capacity` bytes. `sender` gets the
  // source address in host byte order. Returns kWoken, at once and ever after, once Wake() ran.
  virtual ReceiveResult Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t* size,
                                std::uint32_t* sender) = 0;
  // Waits up to `milliseconds` or until Wake(); true when woken.
  virtual bool WaitWoken(int milliseconds) = 0;
  // Safe from any thread, any number of times.
  virtual void Wake() = 0;
};

// Never null; check status(). Port 0 binds any free port.
std::unique_ptr<UdpListener> OpenUdpListener(std::uint16_t port);

}  // namespace tolm3
