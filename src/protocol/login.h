#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/session.h"
#include "core/settings_record.h"

namespace tolm3 {

// Everything the login worker touches, held so that a worker outliving its window harms
// nothing: the delivery drops what arrives after the windows are gone.
struct LoginContext {
  SettingsRecord* settings = &Settings();
  std::shared_ptr<SessionState> state;
  std::shared_ptr<SessionDelivery> delivery;
  // Seconds since 1970; the login time and the clock-offset measurement both read it.
  std::function<std::int64_t()> now;
  // Runs the auto-update when the gateway answers "version_error".
  std::function<void()> start_update;
  std::uint16_t port = 0;  // 0: the active login port
};

// The whole login exchange on the calling thread.
void LoginThread(const LoginContext& context);
// Starts LoginThread on a detached worker.
void StartLoginThread(LoginContext context);

}  // namespace tolm3
