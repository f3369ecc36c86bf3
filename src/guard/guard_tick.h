#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/session.h"

namespace tolm3 {

// What one guard tick uses; each part is injected so the tick's decisions are testable.
struct GuardParts {
  std::function<void()> start_heartbeat;          // StartHeartbeat()
  std::function<int()> find_conflicting_process;  // -1..3, FindConflictingProcess()
  std::function<int()> find_conflicting_driver;   // 0..2, FindConflictingDriver()
  std::function<void()> logout;                   // the synchronous logout exchange
  std::function<void(std::string_view)> show_notice;  // Send(kMainWindow, SESSION_NOTICE, text)
  std::function<void()> start_sharing_shutdown;   // StartSharingShutdown()
};

// The real parts: heartbeat from Settings(), scans of /proc and /sys, notices sent to
// `delivery`'s main window, sharing shutdown on the system bus. `logout` is the UI's
// synchronous Logout(...) call.
GuardParts DefaultGuardParts(SessionDelivery& delivery, std::function<void()> logout);

// One tick of the main window's timer 1 (60 s, only while connected with proxy > 0), on the UI
// thread: nothing when `uid` is -1; otherwise start the heartbeat, then
//   process scan 1..3            -> logout, then notice "请不要使用代理软件，网络已断开。"
//   else driver scan 1 (or 2)    -> logout, then the HomeShare (or EasyShare) notice
//   else                         -> start the sharing shutdown.
// The logout's outcome is not looked at: the notice is shown either way.
void GuardTick(std::int64_t uid, const GuardParts& parts);

// Once, at the end of the start-up sequence: warns with a message box (application's title,
// OK) when a sharing product's driver is installed. Neither logs out nor cancels a login.
void CheckConflictsAtStartup(SessionDelivery& delivery,
                             const std::function<int()>& find_conflicting_driver = {});

}  // namespace tolm3
