/*
 * Fixes how the dotted-address parser turns text into a 32-bit number: the first octet goes to the
 * lowest byte, and bytes that are not digits are skipped. Text with one or two dots, or with a
 * fourth dot, gives 0, while text with no dots at all is read as one plain number modulo 2^32.
 * Each octet is shifted by 8 bits per position and ORed in, so a value over 255 spills into the
 * next byte or drops off the top.
 */
#include "protocol/dotted_ipv4.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace tolm3 {
namespace {

struct Ipv4Case {
  const char* name;
  std::string text;
  std::uint32_t expected;
};

const Ipv4Case kCases[] = {
    {"FirstOctetLowest", "1.2.3.4", 67305985u},
    {"Broadcast", "255.255.255.255", 0xFFFFFFFFu},
    {"AllZero", "0.0.0.0", 0u},
    {"TwoDotsIsZero", "1.2.3", 0u},
    {"OneDotIsZero", "1.2", 0u},
    {"FourthDotStops", "1.2.3.4.5", 0u},
    {"FourthDotWithoutDigitsStops", "1.2.3.4.", 0u},
    {"Empty", "", 0u},
    {"PlainNumber", "12345", 12345u},
    {"PlainNumberSkipsOtherBytes", "12a34 5", 12345u},
    {"NoDigitsNoDots", "abc", 0u},
    {"BlankBeforeEachOctet", " 1. 2. 3. 4", 67305985u},
    {"OtherBytesSkipped", "1x.2y.3z.4\r\n", 67305985u},
    {"EmptyOctetsAreZero", "...4", 0x04000000u},
    {"LastOctetSpillsOut", "1.2.3.256", 197121u},
    {"MiddleOctetSpillsIntoNext", "0.256.0.0", 0x00010000u},
    {"FirstOctetOrsWithSecond", "257.1.0.0", 0x101u},  // 257 | 1 << 8
    {"PlainNumberWrapsModulo2To32", "4294967296", 0u},
    {"PlainNumberMaximum", "4294967295", 0xFFFFFFFFu},
    {"LongDigitRunWrapsWithoutHarm", "1.2.3." + std::string(400, '9'), 0x00030201u | 0xFF000000u},
    {"StopsAtZeroByte", std::string("1.2.3.4\0.5", 10), 67305985u},
};

class DottedIpv4 : public ::testing::TestWithParam<Ipv4Case> {};

TEST_P(DottedIpv4, Parses) { EXPECT_EQ(ParseDottedIPv4(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Texts, DottedIpv4, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// For ordinary addresses the number is what inet_addr gives on a little-endian machine.
TEST(DottedIpv4, AgreesWithInetAddrOnOrdinaryAddresses) {
  // Only addresses with four plain octets are compared; the edge cases above are not meant to
  // match inet_addr.
  for (const char* text : {"10.0.0.1", "192.168.1.254", "172.16.31.7", "127.0.0.1"}) {
    EXPECT_EQ(ParseDottedIPv4(text), static_cast<std::uint32_t>(inet_addr(text))) << text;
  }
}

}  // namespace
}  // namespace tolm3
