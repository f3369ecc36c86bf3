/*
 * Encodes login form fields. LoginKey turns the gateway's minute into a decimal key, ScrambleText
 * maps each text byte to two printable bytes keyed by it, and FormUrlEncode makes the result fit
 * in a form. EncodeLoginField chains the three in that order.
 */
#include "protocol/credential_encoding.h"

#include "tolm3/build_settings.h"

namespace tolm3 {
namespace {

// Without a zero byte, find gives npos and substr keeps the whole view.
std::string_view UpToZero(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace

std::string ScrambleText(std::string_view text, std::string_view key) {
  text = UpToZero(text);
  key = UpToZero(key);
  std::string out;
  if (key.empty()) return out;
  out.reserve(text.size() * 2);
  // The walk starts at the last key byte. With key "20", index 1 is odd, so the first pair goes
  // low-first; the second pair (index 0) goes high-first; the third wraps back to index 1.
  std::size_t i = key.size() - 1;
  for (const char c : text) {
    const auto x = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^
                                             static_cast<std::uint8_t>(key[i]));
    const char hi = static_cast<char>(kScrambleHighBase + (x >> 4));
    const char lo = static_cast<char>(kScrambleLowBase + (x & 0x0F));
    // The pair order follows the parity of the key index, not the position in the text.
    if (i % 2 == 0) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
    i = (i == 0) ? key.size() - 1 : i - 1;
  }
  return out;
}

std::string FormUrlEncode(std::string_view src) {
  static constexpr char kHex[] = "0123456789abcdef";
  src = UpToZero(src);
  std::string out;
  out.reserve(src.size() * 3);
  for (const char c : src) {
    const auto b = static_cast<std::uint8_t>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '.' ||
        b == '-' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// With login_time 100 and clock_offset -20, 100 minus 4294967276 wraps to 120, and 120 / 60 gives
// "2".
std::string LoginKey(std::int64_t login_time, std::int32_t clock_offset) {
  const std::uint32_t gateway_time =
      static_cast<std::uint32_t>(login_time) - static_cast<std::uint32_t>(clock_offset);
  return std::to_string(gateway_time / 60);
}

std::string EncodeLoginField(std::string_view text, std::int64_t login_time,
                             std::int32_t clock_offset) {
  return FormUrlEncode(ScrambleText(text, LoginKey(login_time, clock_offset)));
}

}  // namespace tolm3
