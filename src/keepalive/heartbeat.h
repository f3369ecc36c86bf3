#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/settings_record.h"

namespace tolm3 {

inline constexpr std::size_t kHeartbeatSize = 8;

// The whole datagram: the session's uid, signed 64-bit little-endian, nothing else.
std::array<std::uint8_t, kHeartbeatSize> HeartbeatDatagram(std::int64_t uid);

// One heartbeat, sent now on the calling thread: nothing when uid is -1 or the server text is
// not a dotted IPv4 address; every failure is silent. `port` defaults to
// ActiveEndpoints().heartbeat.
void SendHeartbeat(std::int64_t uid, const std::string& server,
                   std::optional<std::uint16_t> port = std::nullopt);

// What the UI's timer tick calls: reads uid and server from `record` now, then sends from a
// short-lived detached worker that touches only its own copies (so it can outlive anything).
void StartHeartbeat(const SettingsRecord& record = Settings(),
                    std::optional<std::uint16_t> port = std::nullopt);

}  // namespace tolm3
