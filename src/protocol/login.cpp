/*
 * Runs one login against the gateway and reports the outcome through the session delivery.
 * LoginThread posts the form keyed with the stored clock offset. When the reply carries the
 * gateway's clock, it stores the measured offset and, past kMaxClockSkew, posts once more keyed
 * with it. A success sets proxy and uid and is undone by Logout when the gateway saw another
 * address. StartLoginThread runs this on a detached worker.
 */
#include "protocol/login.h"

#include <ctime>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "core/endpoints.h"
#include "platform/text_codec.h"
#include "protocol/credential_encoding.h"
#include "protocol/dotted_ipv4.h"
#include "protocol/http_form_client.h"
#include "protocol/logout.h"
#include "protocol/reply_codes.h"
#include "tolm3/build_settings.h"

namespace tolm3 {
namespace {

constexpr std::string_view kLoginPath = "/cgi-bin/do_login";
constexpr std::string_view kVersionError = "version_error";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal integer as scanf and atol read it: leading white space, an optional sign, then at
// least one digit. Values beyond 64 bits saturate. Advances pos past what was read.
std::optional<std::int64_t> ScanInteger(std::string_view text, std::size_t& pos) {
  // Works on a copy, so a failed read leaves pos where it was.
  std::size_t at = pos;
  while (at < text.size() && IsSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t first_digit = at;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
  std::uint64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const unsigned digit = static_cast<unsigned>(text[at] - '0');
    // Once a step would pass 2^63, the value sticks at kLimit, which is above every later bound:
    // "99999999999999999999" gives INT64_MAX, and "-9223372036854775808" gives exactly INT64_MIN.
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  if (at == first_digit) return std::nullopt;
  pos = at;
  if (negative) {
    return magnitude >= kLimit ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
  }
  return magnitude >= kLimit ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(magnitude);
}

std::int64_t SystemNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

std::string BuildLoginForm(const SettingsImage& record, std::int64_t login_time,
                           std::int32_t clock_offset) {
  std::string form;
  form += "username=" + TextOf(record.username);
  form += "&password=" + EncodeLoginField(TextOf(record.password), login_time, clock_offset);
  form += "&drop=" + std::to_string(static_cast<int>(record.drop));
  form += "&type=2";
  form += "&n=" + std::to_string(kClientVersion);
  form += "&mac=" + EncodeLoginField(TextOf(record.mac), login_time, clock_offset);
  form += "&ip=" + std::to_string(ParseDottedIPv4(TextOf(record.ip)));
  form += "&mbytes=" + std::to_string(record.mbytes);
  form += "&minutes=" + std::to_string(record.minutes);
  return form;
}

std::optional<std::int64_t> ReadClockMarker(std::string_view reply) {
  const std::size_t at = reply.find('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::size_t pos = at + 1;
  // An "@" followed by no digits still counts as a clock of 0, so the offset becomes the local
  // time itself, modulo 2^32.
  return ScanInteger(reply, pos).value_or(0);
}

std::optional<LoginSuccess> ParseLoginSuccess(std::string_view reply) {
  std::int64_t n[5];
  std::size_t pos = 0;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      // Each comma must follow its number at once: "5 ,6" fails, while "5, 6" passes because the
      // scan skips the blank.
      if (pos >= reply.size() || reply[pos] != ',') return std::nullopt;
      ++pos;
    }
    const auto value = ScanInteger(reply, pos);
    if (!value) return std::nullopt;
    n[i] = *value;
  }
  LoginSuccess s;
  // proxy() and address() split this value: 0x0000000A00000003 gives proxy 3 and address 10.
  s.uid = n[0];
  s.second = n[1];
  s.third = n[2];
  // %u keeps the low 32 bits of what it read; neither number is used.
  s.fourth = static_cast<std::uint32_t>(n[3]);
  s.fifth = static_cast<std::uint32_t>(n[4]);
  return s;
}

void LoginThread(const LoginContext& context) {
  if (!context.settings || !context.state || !context.delivery) return;
  SettingsRecord& settings = *context.settings;
  SessionDelivery& delivery = *context.delivery;
  const auto now = [&context] { return context.now ? context.now() : SystemNow(); };

  // One login time for every form of this login, so a resend differs only in its offset.
  const std::int64_t login_time = now();
  const std::uint16_t port = context.port ? context.port : ActiveEndpoints().login;

  CHttpFormClient client(settings.Get(&SettingsImage::server), port);
  // Fails for a host that is not a plain name or literal, or for port 0; the notice goes out
  // before any form is built.
  if (!client.Connect()) {
    delivery.Post(Target::kLoginPage, SESSION_NOTICE, Gbk("连接服务器失败"));
    return;
  }
  delivery.Post(Target::kLoginPage, SESSION_NOTICE, Gbk("正在连接..."));

  const SettingsImage record = settings.Snapshot();
  std::string reply;
  // The snapshot predates the offset update, so this form uses the stored offset. On a transport
  // failure, reply holds the error text, which has no "@" and no numbers, so it ends in the
  // message box below.
  client.PostForm(kLoginPath, BuildLoginForm(record, login_time, record.clock_offset), reply);

  if (const auto gateway_clock = ReadClockMarker(reply)) {
    // Kept modulo 2^32 like the key arithmetic, so even a wild clock gives the gateway's minute.
    const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(now()) - static_cast<std::uint64_t>(*gateway_clock)));
    // Local 1000 and gateway 1040 give -40. This is kept for later logins, and since -40 lies
    // outside ±30 the form goes out again.
    settings.Set(&SettingsImage::clock_offset, offset);
    if (offset > kMaxClockSkew || offset < -kMaxClockSkew) {
      std::string second;
      client.PostForm(kLoginPath, BuildLoginForm(record, login_time, offset), second);
      // The second reply replaces the first, whatever it is.
      reply = std::move(second);
    }
  }
  client.CloseConnection();

  if (const auto success = ParseLoginSuccess(reply)) {
    // Set before anything else happens, so that the logout below names this session.
    context.state->proxy.store(success->proxy());
    settings.SetUid(success->uid);
    // The check runs only for a positive proxy. It compares the configured address, read the
    // gateway's way, with the high half of second.
    if (success->proxy() > 0 &&
        ParseDottedIPv4(settings.Get(&SettingsImage::ip)) != success->address()) {
      Logout(settings, *context.state, delivery, context.port);
      delivery.MessageBox(Gbk("本机IP地址与认证IP地址不符，或使用了NAT共享，请删除多余的IP地址，禁用多余的网卡。"),
                          Gbk("登录失败"), MsgIcon::kError, MsgButtons::kOk);
      return;
    }
    delivery.Post(Target::kMainWindow, SESSION_CONNECTED);
    delivery.Post(Target::kLoginPage, SESSION_CONNECTED);
    return;
  }
  if (reply == kVersionError) {
    if (context.start_update) context.start_update();
    return;
  }
  // Every other reply, including the transport error text, goes through TranslateReply.
  delivery.MessageBox(TranslateReply(reply), Gbk("登录失败"), MsgIcon::kError, MsgButtons::kOk);
}

void StartLoginThread(LoginContext context) {
  // Copied first because the lambda moves the whole context away before the thread exists, so a
  // failed start can still report.
  std::shared_ptr<SessionDelivery> delivery = context.delivery;
  try {
    std::thread([context = std::move(context)] { LoginThread(context); }).detach();
  } catch (const std::system_error&) {
    // No worker could be made: say so where the worker itself reports a failed connection.
    if (delivery) delivery->Post(Target::kLoginPage, SESSION_NOTICE, Gbk("连接服务器失败"));
  }
}

}  // namespace tolm3
