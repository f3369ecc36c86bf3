/*
 * Sends the keep-alive datagram. HeartbeatDatagram encodes the uid, SendHeartbeat sends it once by
 * UDP to the server text read as an IPv4 address, and StartHeartbeat does the same from a detached
 * thread.
 */
#include "keepalive/heartbeat.h"

#include <thread>

#include "core/endpoints.h"
#include "core/session.h"
#include "core/ipv4_text.h"
#include "platform/udp.h"

namespace tolm3 {

std::array<std::uint8_t, kHeartbeatSize> HeartbeatDatagram(std::int64_t uid) {
  std::array<std::uint8_t, kHeartbeatSize> bytes{};
  auto value = static_cast<std::uint64_t>(uid);
  // The lowest byte comes first: uid 258 gives 02 01 00 00 00 00 00 00, and -1 gives eight 0xff
  // bytes.
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
  return bytes;
}

void SendHeartbeat(std::int64_t uid, const std::string& server, std::optional<std::uint16_t> port) {
  if (NoSession(uid)) return;
  const std::optional<std::uint32_t> address = ParseDottedQuad(server);
  if (!address) return;
  const auto bytes = HeartbeatDatagram(uid);
  SendUdpDatagram(*address, port.value_or(ActiveEndpoints().heartbeat), bytes.data(), bytes.size());
}

void StartHeartbeat(const SettingsRecord& record, std::optional<std::uint16_t> port) {
  const std::int64_t uid = record.Uid();
  if (NoSession(uid)) return;
  // The port is resolved here on the caller's thread, so the worker reads no endpoint state.
  const std::uint16_t to = port.value_or(ActiveEndpoints().heartbeat);
  std::thread([uid, server = record.Get(&SettingsImage::server), to] {
    SendHeartbeat(uid, server, to);
  }).detach();
}

}  // namespace tolm3
