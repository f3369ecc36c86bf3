/*
 * Checks which bytes SendHeartbeat puts on the wire and when it sends nothing at all. It also
 * covers StartHeartbeat's background worker and the dotted-quad parser and formatter, with a
 * loopback UdpPeer standing in as the gateway.
 */
#include "keepalive/heartbeat.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ipv4_text.h"
#include "udp_peer.h"

namespace tolm3 {
namespace {

using test::UdpPeer;

struct UidBytes {
  std::int64_t uid;
  std::string bytes;
};

void PrintTo(const UidBytes& c, std::ostream* os) { *os << "uid " << c.uid; }

class HeartbeatBytes : public ::testing::TestWithParam<UidBytes> {};

TEST_P(HeartbeatBytes, ReachLoopbackReceiverExactly) {
  UdpPeer gateway;
  SendHeartbeat(GetParam().uid, "127.0.0.1", gateway.port());
  const auto got = gateway.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Uids, HeartbeatBytes,
    ::testing::Values(UidBytes{1, std::string("\x01\0\0\0\0\0\0\0", 8)},
                      UidBytes{4294967296LL, std::string("\0\0\0\0\x01\0\0\0", 8)},
                      // Below -1 is not the no-session value: it is sent as it stands.
                      UidBytes{-2, std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8)}));

// Each case must send nothing: a sentinel sent after it is the first thing to arrive.
TEST(Heartbeat, NothingForNoSessionOrUnusableServer) {
  // Every case has either uid -1 or a server text that is not exactly four decimal numbers.
  struct Case {
    std::int64_t uid;
    const char* server;
  } cases[] = {{-1, "127.0.0.1"},  {7, ""},          {7, "localhost"}, {7, "127.0.0.1 "},
               {7, "127.0.0"},     {7, "127.0.0.256"}, {7, "0x7f.0.0.1"}};
  UdpPeer gateway;
  for (const Case& c : cases) SendHeartbeat(c.uid, c.server, gateway.port());
  // 42 is 0x2a, the first byte of the datagram expected first.
  SendHeartbeat(42, "127.0.0.1", gateway.port());
  const auto first = gateway.Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::string("\x2a\0\0\0\0\0\0\0", 8));
  // No further datagram may arrive within 100 ms after the sentinel.
  EXPECT_FALSE(gateway.Receive(100));
}

TEST(Heartbeat, EachSendUsesAFreshSocket) {
  UdpPeer gateway;
  SendHeartbeat(1, "127.0.0.1", gateway.port());
  SendHeartbeat(1, "127.0.0.1", gateway.port());
  // Both sends must arrive as two separate datagrams.
  EXPECT_TRUE(gateway.Receive());
  EXPECT_TRUE(gateway.Receive());
}

TEST(Heartbeat, StartReadsRecordAndSendsFromWorker) {
  SettingsRecord record;
  record.Set(&SettingsImage::server, "127.0.0.1");
  // 258 is 0x0102, so the datagram begins with bytes 02 then 01.
  record.SetUid(258);
  UdpPeer gateway;
  StartHeartbeat(record, gateway.port());
  // The worker holds its own copies: changing the record now changes nothing it sends.
  record.SetUid(-1);
  const auto got = gateway.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string("\x02\x01\0\0\0\0\0\0", 8));

  StartHeartbeat(record, gateway.port());  // uid -1 now: no worker, nothing sent
  // Nothing may arrive within 200 ms after a start with no session.
  EXPECT_FALSE(gateway.Receive(200));
}

TEST(DottedQuad, ParsesOnlyFourDecimalNumbers) {
  EXPECT_EQ(ParseDottedQuad("10.0.255.1"), 0x0a00ff01u);
  // Leading zeros are accepted up to three digits a number, while "1.2.3.0004" below is rejected.
  EXPECT_EQ(ParseDottedQuad("127.000.000.001"), 0x7f000001u);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1..2.3", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4",
                          "a.b.c.d", "1.2.3.0004", "-1.2.3.4"}) {
    EXPECT_FALSE(ParseDottedQuad(bad)) << bad;
  }
  EXPECT_EQ(FormatDottedQuad(0x7f000001u), "127.0.0.1");
  EXPECT_EQ(FormatDottedQuad(0u), "0.0.0.0");
}

}  // namespace
}  // namespace tolm3
