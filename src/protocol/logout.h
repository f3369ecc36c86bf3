#pragma once

#include <cstdint>

#include "core/session.h"
#include "core/settings_record.h"

namespace tolm3 {

// Ends the session at the gateway, synchronously on the calling thread. On "logout_ok" or
// "not_online_error" it posts the disconnected actions and sets uid to -1; otherwise it shows
// "操作失败" and changes nothing.
void Logout(SettingsRecord& settings, const SessionState& state, SessionDelivery& delivery,
            std::uint16_t port = 0);

}  // namespace tolm3
