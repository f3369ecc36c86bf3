// Proves the GatewaySim fixture: start, script, raw exchange over TCP and UDP, records.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/gateway_sim.h"

namespace tolm3::test {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// One HTTP exchange on a fresh connection; returns everything the server sent until it closed.
std::string Exchange(uint16_t port, const std::string& request) {
  // Reads until the server closes or stays silent for 3 s. A failed socket, a failed connect or a
  // short send yields an empty string.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  std::string out;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 3000) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  if (fd >= 0) ::close(fd);
  return out;
}

std::string Post(uint16_t port, const std::string& path, const std::string& form) {
  // The header bytes are checked verbatim in the recorded raw request, including the User-Agent
  // and the Content-Type written without a space after the colon.
  return Exchange(port, "POST " + path +
                            " HTTP/1.1\r\nHost: 127.0.0.1:3333\r\nUser-Agent: my session\r\n"
                            "Content-Type:application/x-www-form-urlencoded\r\n"
                            "Connection: close\r\nContent-Length: " +
                            std::to_string(form.size()) + "\r\n\r\n" + form);
}

std::string Body(const std::string& response) {
  auto at = response.find("\r\n\r\n");
  // Everything after the first blank line; a response without one has an empty body.
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

class GatewaySimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GatewaySimOptions opts;
    opts.extra_args = {"--clock", "600"};  // gateway minute 10: key "10"
    sim_ = std::make_unique<GatewaySim>(opts);
    ASSERT_TRUE(sim_->Start()) << sim_->error();
  }
  std::unique_ptr<GatewaySim> sim_;
};

TEST_F(GatewaySimTest, ScriptedReplyIsServedOnceAndRecordedWithRawBytes) {
  // Sixteen bytes with an embedded NUL, so the test proves the reply passes byte for byte and is
  // not cut at the terminator.
  const std::string reply("12345,1,0,0\0tail", 16);
  ASSERT_TRUE(sim_->PushLoginReply(reply)) << sim_->error();
  const std::string form = "username=a&b&password=x&n=20";
  std::string response = Post(sim_->login_port(), "/cgi-bin/do_login", form);
  EXPECT_EQ(response.rfind("HTTP/1.1 200 ", 0), 0u) << response;
  EXPECT_EQ(Body(response), reply);

  auto logins = sim_->Records("login");
  ASSERT_EQ(logins.size(), 1u);
  const std::string& raw = logins[0].Get("raw");
  EXPECT_NE(raw.find("\r\nContent-Type:application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_NE(raw.find("\r\nUser-Agent: my session\r\n"), std::string::npos);
  EXPECT_EQ(logins[0].Get("body"), form);
  EXPECT_EQ(logins[0].Get("username"), "a");  // a raw '&' splits the form
  EXPECT_EQ(logins[0].Get("scripted"), "1");
  EXPECT_EQ(logins[0].Get("reply"), reply);

  // The script is used up: the next request meets the default logic.
  EXPECT_EQ(Body(Post(sim_->login_port(), "/cgi-bin/do_login", form)), "username_error");
}

TEST_F(GatewaySimTest, DefaultLoginDecodesPasswordAndClockRefusalFollowsSkew) {
  // "123456" scrambled with key "10" (worked out by hand), GBK user with a GBK password.
  const std::string user = "\xd5\xc5\xc8\xfd";
  ASSERT_TRUE(sim_->AddUser(user, "123456"));
  std::string form = "username=" + user +
                     "&password=A00CC00EE00G&drop=0&type=2&n=20&mac=&ip=16777343&mbytes=0&minutes=0";
  EXPECT_EQ(Body(Post(sim_->login_port(), "/cgi-bin/do_login", form)),
            "1000,72058139498774529,0,0,0");  // 127.0.0.1 -> 16777343 in the high half, proxy 1
  auto rec = sim_->Records("login").at(0);
  EXPECT_EQ(rec.Get("password"), "123456");
  EXPECT_EQ(rec.Get("key"), "10");
  EXPECT_EQ(rec.GetInt("uid"), 1000);

  // With the clock frozen at 6000 the password scrambled for minute 10 no longer decodes. The
  // refusal carries the gateway time after '@'.
  ASSERT_TRUE(sim_->FreezeClock(6000));
  EXPECT_EQ(Body(Post(sim_->login_port(), "/cgi-bin/do_login", form)), "password_error@6000");
  // A skew of -100 shifts the gateway clock against real time; the 2 s tolerance covers the round
  // trip of the calls.
  ASSERT_TRUE(sim_->SetSkew(-100));
  auto gt = sim_->GatewayTime();
  ASSERT_TRUE(gt.has_value());
  EXPECT_NEAR(static_cast<double>(*gt), static_cast<double>(::time(nullptr) - 100), 2.0);
}

TEST_F(GatewaySimTest, HeartbeatAndNoticeTravelOverUdp) {
  int hb = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(hb, 0);
  // Read little-endian, these eight bytes give uid 2^32 = 4294967296, from the 1 in byte 4.
  const unsigned char uid[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  sockaddr_in to = Loopback(sim_->heartbeat_port());
  ASSERT_EQ(::sendto(hb, uid, 8, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 8);
  ::close(hb);
  auto beats = sim_->WaitForRecords("heartbeat", 1);
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].Get("data"), std::string("\0\0\0\0\1\0\0\0", 8));
  EXPECT_EQ(beats[0].GetInt("uid"), 4294967296LL);

  int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname reads back to serve as the notice
  // target.
  sockaddr_in any = Loopback(0);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  socklen_t len = sizeof any;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&any), &len);
  // The sender address checked below must equal the last argument, 127.0.0.2.
  ASSERT_TRUE(sim_->SendNotice("0&time_policy_error", ntohs(any.sin_port), 1, "127.0.0.1",
                               "127.0.0.2"))
      << sim_->error();
  char buf[2048];
  sockaddr_in from{};
  len = sizeof from;
  pollfd p{rx, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  ssize_t n = ::recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  ::close(rx);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), "0&time_policy_error");
  char addr[INET_ADDRSTRLEN];
  EXPECT_STREQ(::inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr), "127.0.0.2");
}

TEST(GatewaySimLifecycle, BadCommandIsRefusedAndStopIsIdempotent) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Start()) << sim.error();
  EXPECT_FALSE(sim.Command(R"({"cmd":"no_such_command"})"));
  EXPECT_NE(sim.error().find("unknown command"), std::string::npos) << sim.error();
  sim.Stop();
  // A second Stop must be harmless, and once stopped, commands such as ResetRecords fail.
  sim.Stop();
  EXPECT_FALSE(sim.ResetRecords());
}

}  // namespace
}  // namespace tolm3::test
