/*
 * Converts between dotted IPv4 text and a 32-bit host-order number whose first part sits in the
 * top byte.
 */
#include "core/ipv4_text.h"

namespace tolm3 {

std::optional<std::uint32_t> ParseDottedQuad(std::string_view text) {
  std::uint32_t address = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // Reading stops at four digits, so a run like "0001" counts four and is refused below rather
    // than overflowing the value.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    address = (address << 8) | value;
  }
  // Trailing text such as a space or a fifth part is refused here.
  if (pos != text.size()) return std::nullopt;
  return address;
}

std::string FormatDottedQuad(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
         std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

}  // namespace tolm3
