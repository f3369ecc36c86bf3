#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolm3 {

// The key-driven nibble scrambler the gateway decodes: two printable bytes per text byte,
// kScrambleHighBase + high nibble and kScrambleLowBase + low nibble of (byte XOR key byte). The
// key is walked from its last byte towards its first, wrapping; the pair is high-first when the
// key index is even, low-first when it is odd. Text and key end at their first zero byte; an
// empty text or an empty key gives an empty result.
std::string ScrambleText(std::string_view text, std::string_view key);

// Form URL-encoding: letters, digits, ".", "-", "_" stay, a blank becomes "+", every other byte
// "%xx" in lower-case hex. Ends at the first zero byte.
std::string FormUrlEncode(std::string_view src);

// The scrambling key of a login: the decimal digits of (login_time - clock_offset) / 60, the
// subtraction done on unsigned 32-bit values, so a wrong clock wraps instead of going negative.
std::string LoginKey(std::int64_t login_time, std::int32_t clock_offset);

// A login form field (password, hardware address): scrambled with the login key, URL-encoded.
// login_time: seconds since 1970; clock_offset: local clock minus the gateway's, in seconds.
std::string EncodeLoginField(std::string_view text, std::int64_t login_time,
                             std::int32_t clock_offset);

}  // namespace tolm3
