#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolm3 {

inline constexpr std::size_t kNoticeDatagramLimit = 2048;  // bytes of a datagram looked at
inline constexpr std::size_t kNoticeTextLimit = 2047;      // bytes of the text shown

struct ParsedNotice {
  // The leading decimal number; empty when the datagram does not begin with one. Values
  // outside the 32-bit range are clamped, so they never read as 0.
  std::optional<int> number;
  std::string text;  // GBK, back-quotes turned into CR LF, reason keys replaced

  // Only a number 0 means that the gateway has ended the session; a datagram without a number
  // only informs.
  bool EndsSession() const { return number == 0; }
};

// Reads a datagram "<number>&<word>" as the gateway sends it: optional white space and sign
// before the digits, "&" right after them, then the text up to the first white space. The
// datagram counts up to its first zero byte and at most kNoticeDatagramLimit bytes.
ParsedNotice ParseNotice(std::string_view datagram);

// Each back-quote (0x60) becomes CR LF, byte by byte; stops before a byte or a pair that would
// pass kNoticeTextLimit, so no pair is ever split.
std::string ExpandLineBreaks(std::string_view text);

// The fixed sentence for a known reason key (exact, case-sensitive), else the text itself.
std::string ReplaceReasonKey(std::string text);

}  // namespace tolm3
