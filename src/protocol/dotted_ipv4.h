#pragma once

#include <cstdint>
#include <string_view>

namespace tolm3 {

// An IPv4 address text as the gateway's number: first octet in the lowest byte (1.2.3.4 gives
// 67305985). Only digits and "." count, every other byte is skipped. Exactly three dots are
// needed; fewer or more give 0, except a text without any dot, which is read as one decimal
// number (12345 gives 12345). Octets are not limited to 255: a larger one spills into the next
// byte. All arithmetic is modulo 2^32. Ends at the first zero byte.
std::uint32_t ParseDottedIPv4(std::string_view text);

}  // namespace tolm3
