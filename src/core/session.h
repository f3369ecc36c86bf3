#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolm3 {

// The one vocabulary in which every actor asks the windows for a session change or a text.
inline constexpr int WM_SESSION_ACTION = 1125;  // WM_USER + 101, kept for the Windows build

enum SessionAction : int {
  SESSION_LOGIN = 1,
  SESSION_LOGOUT = 2,
  SESSION_NOTICE = 3,
  SESSION_CONNECTED = 4,
  SESSION_DISCONNECTED = 5,
};

// Codes outside 1..5 are ignored by every receiver.
constexpr bool IsSessionAction(int code) { return code >= SESSION_LOGIN && code <= SESSION_DISCONNECTED; }

// The no-session test: heartbeat, timer tick, close confirmation.
constexpr bool NoSession(std::int64_t uid) { return uid == -1; }
// The session-open test: page refusals, online page, logout on destruction. A uid below -1
// passes neither test.
constexpr bool SessionOpen(std::int64_t uid) { return uid > -1; }

// The main window's share of the session state; uid and clock_offset live in the settings record.
struct SessionState {
  // Low 32 bits of the login reply's second number; > 0 switches on keep-alive and guard.
  std::atomic<std::int32_t> proxy{0};
};

enum class Target { kMainWindow, kLoginPage };
enum class MsgIcon { kNone, kError, kWarning, kInformation, kQuestion };
enum class MsgButtons { kOk, kOkCancel, kYesNo };
enum class MsgAnswer { kOk, kCancel, kYes, kNo };

// How portable code reaches the windows. All texts are GBK. Implementations are called from
// any thread and must stay safe to call after the windows are gone (then nothing is shown and
// MessageBox answers kCancel or kNo), so workers may hold them by shared_ptr.
class SessionDelivery {
 public:
  virtual ~SessionDelivery() = default;
  // Returns at once; receivers handle posts later, in posting order, on the UI thread.
  virtual void Post(Target target, int action, std::string text = {}) = 0;
  // Returns once the receiver has handled the action (a direct call on the UI thread). The
  // receiver copies the text before it keeps it.
  virtual void Send(Target target, int action, std::string_view text = {}) = 0;
  // A modal box owned by the main window; the caller waits for the answer. An empty caption
  // shows the application's name.
  virtual MsgAnswer MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                               MsgButtons buttons) = 0;
};

}  // namespace tolm3
