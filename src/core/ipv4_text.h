#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolm3 {

// Four decimal numbers 0..255 joined by dots, nothing else (no host names, no shortened or
// hexadecimal forms, no surrounding space). Host byte order.
std::optional<std::uint32_t> ParseDottedQuad(std::string_view text);

// The classic inet_ntoa form: four decimal numbers without leading zeros.
std::string FormatDottedQuad(std::uint32_t address);

}  // namespace tolm3
