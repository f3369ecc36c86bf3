#include "protocol/dotted_ipv4.h"

namespace tolm3 {

std::uint32_t ParseDottedIPv4(std::string_view text) {
  // Each digit run is accumulated modulo 2^32 on an unsigned value, so any length is defined.
  std::uint32_t octets[4] = {0, 0, 0, 0};
  std::uint32_t all_digits = 0;  // the plain-number reading of a text without dots
  int dots = 0;
  for (const char c : text) {
    if (c == '\0') break;
    if (c >= '0' && c <= '9') {
      const auto d = static_cast<std::uint32_t>(c - '0');
      octets[dots] = octets[dots] * 10u + d;
      all_digits = all_digits * 10u + d;
    } else if (c == '.') {
      if (++dots == 4) return 0;
    }
  }
  if (dots == 0) return all_digits;
  if (dots != 3) return 0;
  return octets[0] | octets[1] << 8 | octets[2] << 16 | octets[3] << 24;
}

}  // namespace tolm3
