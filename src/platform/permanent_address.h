#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tolm3 {

using HardwareAddress = std::array<std::uint8_t, 6>;

// The factory-set hardware address of the named interface, as its driver reports it; nullopt
// when the driver cannot be asked. Virtual links answer with six zero bytes.
std::optional<HardwareAddress> ReadPermanentAddress(const std::string& if_name);

}  // namespace tolm3
