// The credential encoders on arbitrary text and key: no overflow (ASan watches), and the output
// lengths the gateway relies on: two bytes per text byte scrambled, one or three per byte
// URL-encoded, two to six per byte for a login field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/credential_encoding.h"
#include "tolm3/build_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::int64_t login_time;
  std::int32_t clock_offset;
  std::memcpy(&login_time, data, 4);  // only the low 32 bits matter to the key
  login_time &= 0xFFFFFFFF;
  std::memcpy(&clock_offset, data + 4, 4);
  const std::size_t key_len = data[8] % 16;
  std::string_view rest(reinterpret_cast<const char*>(data) + 9, size - 9);
  const std::string_view key = rest.substr(0, key_len);
  const std::string_view text = rest.substr(key.size());
  const std::size_t text_len = text.substr(0, text.find('\0')).size();
  const std::size_t key_used = key.substr(0, key.find('\0')).size();

  const std::string scrambled = tolm3::ScrambleText(text, key);
  if (scrambled.size() != (key_used == 0 ? 0 : 2 * text_len)) std::abort();
  for (std::size_t i = 0; i < scrambled.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(scrambled[i]);
    const bool high = b >= tolm3::kScrambleHighBase && b <= tolm3::kScrambleHighBase + 15;
    const bool low = b >= tolm3::kScrambleLowBase && b <= tolm3::kScrambleLowBase + 15;
    if (!high && !low) std::abort();
  }

  const std::string encoded = tolm3::FormUrlEncode(text);
  if (encoded.size() < text_len || encoded.size() > 3 * text_len) std::abort();
  if (encoded.find_first_of("& =\0", 0, 4) != std::string::npos) std::abort();

  const std::string key_digits = tolm3::LoginKey(login_time, clock_offset);
  if (key_digits.empty() || key_digits.size() > 10) std::abort();
  const std::string field = tolm3::EncodeLoginField(text, login_time, clock_offset);
  if (field.size() < 2 * text_len || field.size() > 6 * text_len) std::abort();
  return 0;
}
