/*
 * Checks how ParseNotice splits a datagram into a number and a text. It also covers the reason
 * keys that are swapped for fixed sentences, the backquote-to-CRLF expansion and the byte limits
 * on both the datagram and the text. Expected texts go through Gbk so they are compared as GBK
 * bytes.
 */
#include "keepalive/notice.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/text_codec.h"

namespace tolm3 {
namespace {

const char* const kIdle = "连接已断开！\r\n原因：空闲的时间已超过规定时间。";

struct Case {
  std::string datagram;
  std::optional<int> number;
  std::string text;  // GBK expected
};

void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.datagram); }

class ParseNoticeCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParseNoticeCases, NumberAndText) {
  const ParsedNotice n = ParseNotice(GetParam().datagram);
  EXPECT_EQ(n.number, GetParam().number);
  EXPECT_EQ(n.text, GetParam().text);
  // Only number 0 ends a session; nullopt and every other number only inform.
  EXPECT_EQ(n.EndsSession(), GetParam().number == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, ParseNoticeCases,
    ::testing::Values(
        Case{"0&timeout_error", 0, Gbk(kIdle)},
        Case{"1&timeout_error", 1, Gbk(kIdle)},
        Case{"5&first`second", 5, "first\r\nsecond"},
        Case{"0&first second", 0, "first"},
        Case{"0&Timeout_error", 0, "Timeout_error"},        // keys are case-sensitive
        Case{"0&timeout_error`", 0, "timeout_error\r\n"},  // whole text must equal the key
        Case{"0", 0, ""},
        Case{"0&", 0, ""},
        Case{"7timeout_error", 7, ""},                     // no "&" right after the digits
        Case{"7 &x", 7, ""},
        Case{" \t-3&  \r\nword\tmore", -3, "word"},
        Case{"+0&x", 0, "x"},
        Case{"-0&x", 0, "x"},
        Case{"abc&x", std::nullopt, ""},                   // no number: informs only
        Case{"", std::nullopt, ""},
        Case{"-&x", std::nullopt, ""},
        Case{"4294967296&x", INT_MAX, "x"},                // too big never reads as 0
        Case{"-99999999999&x", INT_MIN, "x"},
        Case{std::string("0&ab\0cd", 7), 0, "ab"},         // text ends at a zero byte
        Case{"2&\x81\x60\xb0\xa1", 2, "\x81\r\n\xb0\xa1"}  // byte-wise, GBK pairs not respected
        ));

TEST(ParseNotice, EveryReasonKeyHasItsSentence) {
  const std::pair<const char*, const char*> keys[] = {
      {"timeout_error", kIdle},
      {"time_policy_error", "连接已断开！\r\n原因：根据时段策略，当前的时间段不允许上网。"},
      {"max_flux_error", "连接已断开！\r\n原因：您的流量已达到最大限额。"},
      {"max_hours_error", "连接已断开！\r\n原因：您的时长已达到最大限额。"},
      {"remain_seconds_error", "连接已断开！\r\n原因：您的时长已用尽。"},
      {"remain_flux_error", "连接已断开！\r\n原因：您的流量已用尽。"},
  };
  for (const auto& [key, sentence] : keys) {
    // The number 3 plays no part here: the key alone picks the sentence.
    EXPECT_EQ(ParseNotice(std::string("3&") + key).text, Gbk(sentence)) << key;
  }
}

TEST(ParseNotice, FullDatagramOfBackQuotesGivesWholePairsOnly) {
  const ParsedNotice n = ParseNotice("0&" + std::string(2046, '`'));
  ASSERT_EQ(n.text.size(), 2046u);
  // 2046 backquotes become 1023 pairs, 2046 bytes in all.
  for (std::size_t i = 0; i < n.text.size(); i += 2) ASSERT_EQ(n.text.substr(i, 2), "\r\n") << i;

  // "a" and 1023 pairs fill the 2047 bytes exactly; after "ab" the 1023rd pair would pass
  // the limit and is left out whole.
  const ParsedNotice odd = ParseNotice("0&a" + std::string(2045, '`'));
  // Together these show the text holds at most 2047 bytes, and a CRLF pair that would not fit is
  // dropped whole, never cut to a lone CR.
  EXPECT_EQ(odd.text.size(), 2047u);
  EXPECT_EQ(odd.text.substr(2045), "\r\n");
  const ParsedNotice odd2 = ParseNotice("0&ab" + std::string(2044, '`'));
  EXPECT_EQ(odd2.text.size(), 2046u);
  EXPECT_EQ(odd2.text.substr(2044), "\r\n");
}

TEST(ParseNotice, BytesPastTheDatagramLimitAreIgnored) {
  // "1&" plus 2046 bytes plus "YZ" is 2050 bytes. Only the first 2048 are read, so "YZ" never
  // reaches the text.
  const ParsedNotice n = ParseNotice("1&" + std::string(2046, 'x') + "YZ");
  EXPECT_EQ(n.text, std::string(2046, 'x'));
  // ExpandLineBreaks caps plain text at kNoticeTextLimit as well.
  EXPECT_EQ(ExpandLineBreaks(std::string(3000, 'x')).size(), kNoticeTextLimit);
  // 2046 bytes plus one pair would make 2048, over the limit, so the pair is dropped and the size
  // stays 2046.
  EXPECT_EQ(ExpandLineBreaks(std::string(2046, 'x') + "`").size(), 2046u);
}

}  // namespace
}  // namespace tolm3
