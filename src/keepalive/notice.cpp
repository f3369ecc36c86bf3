/*
 * Parses the gateway's notice datagrams into a number and a display text. ParseNotice reads the
 * number, then passes the word after & through ExpandLineBreaks and then ReplaceReasonKey.
 */
#include "keepalive/notice.h"

#include <climits>
#include <utility>

#include "platform/text_codec.h"

namespace tolm3 {
namespace {

// The white space of the C locale, which ends the scanned word.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string ExpandLineBreaks(std::string_view text) {
  std::string out;
  // Reserves room for the worst case, where every byte is a back-quote, capped at the text limit.
  out.reserve(text.size() < kNoticeTextLimit ? text.size() * 2 : kNoticeTextLimit);
  for (const char c : text) {
    const std::size_t need = c == '`' ? 2 : 1;
    // With 2046 bytes out and a back-quote next, the total would be 2048, which passes 2047, so
    // the loop stops without writing half a pair.
    if (out.size() + need > kNoticeTextLimit) break;
    if (c == '`') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ReplaceReasonKey(std::string text) {
  static const std::pair<const char*, const char*> kReasons[] = {
      {"timeout_error", "连接已断开！\r\n原因：空闲的时间已超过规定时间。"},
      {"time_policy_error", "连接已断开！\r\n原因：根据时段策略，当前的时间段不允许上网。"},
      {"max_flux_error", "连接已断开！\r\n原因：您的流量已达到最大限额。"},
      {"max_hours_error", "连接已断开！\r\n原因：您的时长已达到最大限额。"},
      {"remain_seconds_error", "连接已断开！\r\n原因：您的时长已用尽。"},
      {"remain_flux_error", "连接已断开！\r\n原因：您的流量已用尽。"},
  };
  for (const auto& [key, sentence] : kReasons) {
    // Keys are compared after back-quotes are expanded, so a key holding a back-quote never
    // matches.
    if (text == key) return Gbk(sentence);
  }
  return text;
}

ParsedNotice ParseNotice(std::string_view datagram) {
  ParsedNotice notice;
  std::string_view d = datagram.substr(0, kNoticeDatagramLimit);
  d = d.substr(0, d.find('\0'));

  std::size_t pos = 0;
  while (pos < d.size() && IsSpace(d[pos])) ++pos;
  bool negative = false;
  if (pos < d.size() && (d[pos] == '+' || d[pos] == '-')) negative = d[pos++] == '-';
  const std::size_t digits_start = pos;
  long long value = 0;
  while (pos < d.size() && d[pos] >= '0' && d[pos] <= '9') {
    // Once value passes INT_MAX no more digits are added, so the long long cannot overflow. For
    // example, -3000000000 stops at 3000000000, becomes negative and clamps to INT_MIN.
    if (value <= INT_MAX) value = value * 10 + (d[pos] - '0');  // past INT_MAX it only clamps
    ++pos;
  }
  if (pos == digits_start) return notice;  // no number: no text either
  if (negative) value = -value;
  notice.number = static_cast<int>(value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value);

  // A number with no & after it keeps an empty text, so "5" gives number 5 and text "".
  if (pos >= d.size() || d[pos] != '&') return notice;
  ++pos;
  while (pos < d.size() && IsSpace(d[pos])) ++pos;
  std::size_t end = pos;
  while (end < d.size() && !IsSpace(d[end])) ++end;
  notice.text = ReplaceReasonKey(ExpandLineBreaks(d.substr(pos, end - pos)));
  return notice;
}

}  // namespace tolm3
