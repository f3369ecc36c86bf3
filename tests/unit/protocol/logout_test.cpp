#include "protocol/logout.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text_codec.h"
#include "support/loopback.h"
#include "support/gateway_sim.h"
#include "support/recording_delivery.h"

namespace tolm3 {
namespace {

using test::RecordingDelivery;

// Same rendering as in the login tests, except that every non-box event that is not a post is
// labelled send.
std::vector<std::string> Describe(const std::vector<RecordingDelivery::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    const std::string target = e.target == Target::kMainWindow ? "main" : "page";
    if (e.kind == RecordingDelivery::Event::kBox) {
      out.push_back("box " + GbkToUtf8(e.text) + " | " + GbkToUtf8(e.caption) +
                    (e.icon == MsgIcon::kError ? " | error" : ""));
    } else {
      out.push_back((e.kind == RecordingDelivery::Event::kPost ? "post " : "send ") + target + " " +
                    std::to_string(e.action) + (e.text.empty() ? "" : " " + GbkToUtf8(e.text)));
    }
  }
  return out;
}

// A closed session posts action 5 to both targets and then the disconnected text to the page;
// kFailed is the single box shown for every other outcome.
const std::vector<std::string> kDisconnected{"post main 5", "post page 5", "post page 3 已断开"};
const std::vector<std::string> kFailed{"box 操作失败 | 登出失败 | error"};

class LogoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start()) << sim_.error();
    settings_.Set(&SettingsImage::server, "127.0.0.1");
    settings_.SetUid(4242);
  }
  // Port 0 stands for the simulator's port, so tests pass a port only to aim elsewhere.
  void RunLogout(std::uint16_t port = 0) {
    Logout(settings_, state_, delivery_, port ? port : sim_.login_port());
  }
  std::vector<std::string> Events() const { return Describe(delivery_.Events()); }

  test::GatewaySim sim_;
  SettingsRecord settings_;
  SessionState state_;
  RecordingDelivery delivery_;
};

struct LogoutCase {
  const char* name;
  std::string reply;
  std::vector<std::string> events;
  std::int64_t uid_after;
};

void PrintTo(const LogoutCase& c, std::ostream* os) { *os << c.name; }

class LogoutReplyTest : public LogoutTest, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(LogoutReplyTest, OnlyTheTwoExactAnswersCloseTheSession) {
  // Only the exact strings logout_ok and not_online_error clear the uid to -1; line ends, capitals
  // or any other text keep 4242 and show kFailed, and the request body stays the same.
  const LogoutCase& c = GetParam();
  ASSERT_TRUE(sim_.PushLogoutReply(c.reply));
  RunLogout();
  EXPECT_EQ(Events(), c.events);
  EXPECT_EQ(settings_.Uid(), c.uid_after);
  const auto logouts = sim_.Records("logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].Get("body"), "uid=4242");
}

std::vector<std::string> NotOnline() {
  // not_online_error first shows a box with an empty caption, then the same disconnected events.
  std::vector<std::string> v{"box 您不在线上 | "};
  v.insert(v.end(), kDisconnected.begin(), kDisconnected.end());
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LogoutReplyTest,
    ::testing::Values(LogoutCase{"Confirmed", "logout_ok", kDisconnected, -1},
                      LogoutCase{"NotOnline", "not_online_error", NotOnline(), -1},
                      LogoutCase{"ConfirmedWithLineEnd", "logout_ok\r\n", kFailed, 4242},
                      LogoutCase{"ConfirmedInCapitals", "LOGOUT_OK", kFailed, 4242},
                      LogoutCase{"Empty", "", kFailed, 4242},
                      LogoutCase{"Other", "user_tab_error", kFailed, 4242}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogoutTest, UidBeyondThirtyTwoBitsGoesOutWhole) {
  // 4294967296 needs 33 bits. The simulator is told of that session first, and the expected result
  // is the plain confirmation with the uid cleared.
  settings_.SetUid(4294967296LL);
  ASSERT_TRUE(sim_.AddSession(4294967296LL));
  RunLogout();
  EXPECT_EQ(sim_.Records("logout").at(0).Get("body"), "uid=4294967296");
  EXPECT_EQ(Events(), kDisconnected);
  EXPECT_EQ(settings_.Uid(), -1);
}

TEST_F(LogoutTest, NoSessionSendsMinusOneAndTheGatewaySaysNotOnline) {
  // Even with no session the request is still sent, and it carries -1.
  settings_.SetUid(-1);
  RunLogout();
  EXPECT_EQ(sim_.Records("logout").at(0).Get("body"), "uid=-1");
  EXPECT_EQ(Events(), NotOnline());
}

TEST_F(LogoutTest, UnreachableGatewayFailsAndKeepsTheSession) {
  // A transport failure counts as a failed logout, so session 4242 is kept.
  RunLogout(test::ClosedLoopbackPort());
  EXPECT_EQ(Events(), kFailed);
  EXPECT_EQ(settings_.Uid(), 4242);
}

TEST_F(LogoutTest, EmptyServerDoesNothing) {
  // Unlike login, an empty server produces no event at all.
  settings_.Set(&SettingsImage::server, "");
  RunLogout();
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(sim_.Records("logout").empty());
  EXPECT_EQ(settings_.Uid(), 4242);
}

}  // namespace
}  // namespace tolm3
