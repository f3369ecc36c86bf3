// ParseDottedIPv4 on arbitrary bytes: defined for every input, and its two plain rules hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/dotted_ipv4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::uint32_t value = tolm3::ParseDottedIPv4(text);
  text = text.substr(0, text.find('\0'));
  int dots = 0;
  std::uint32_t digits = 0;
  for (const char c : text) {
    if (c == '.') ++dots;
    if (c >= '0' && c <= '9') digits = digits * 10u + static_cast<std::uint32_t>(c - '0');
  }
  if (dots == 0 && value != digits) std::abort();
  if (dots != 0 && dots != 3 && value != 0) std::abort();
  return 0;
}
