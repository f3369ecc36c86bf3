#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  // Empty: the system clock.
  std::function<std::int64_t()> now;
  // Runs the auto-update when the gateway answers "version_error".
  std::function<void()> start_update;
  std::uint16_t port = 0;  // 0: the active login port
};

// The whole login exchange on the calling thread.
void LoginThread(const LoginContext& context);
// Starts LoginThread on a detached worker.
void StartLoginThread(LoginContext context);

// Largest clock difference, in seconds, that the first attempt may have been keyed with.
inline constexpr std::int64_t kMaxClockSkew = 30;

// The login form, keys in the gateway's order. The password and hardware address are keyed by
// login_time and clock_offset; the user name goes out raw.
std::string BuildLoginForm(const SettingsImage& record, std::int64_t login_time,
                           std::int32_t clock_offset);

// The gateway's clock carried by a refusal: the text after the first "@", read like atol,
// unless that "@" is the reply's first byte.
std::optional<std::int64_t> ReadClockMarker(std::string_view reply);

// The five numbers that begin a successful login reply ("%I64d,%I64d,%I64d,%u,%u": each number
// may have leading white space and a sign, each comma follows its number directly, anything
// after the fifth number is ignored). Out-of-range numbers saturate.
struct LoginSuccess {
  std::int64_t uid = 0;
  std::int64_t second = 0;  // low half: proxy; high half: the address the gateway saw
  std::int64_t third = 0;
  std::uint32_t fourth = 0;
  std::uint32_t fifth = 0;

  std::int32_t proxy() const { return static_cast<std::int32_t>(static_cast<std::uint64_t>(second)); }
  std::uint32_t address() const {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(second) >> 32);
  }
};
std::optional<LoginSuccess> ParseLoginSuccess(std::string_view reply);

}  // namespace tolm3
