/*
 * Drives the client's login exchange against a simulated gateway on loopback and checks what
 * reaches the window layer, the settings and the shared session state. Each test builds a
 * LoginContext from the fixture, whose clock readings come from a scripted list and whose update
 * hook only counts. It then runs LoginThread to completion, or StartLoginThread detached, and
 * compares the gateway's recorded requests with the events rendered by Describe. The parameterised
 * suites fix the gateway reply or the clock skew, and the last two tests call the reply parsers
 * directly.
 */
#include "protocol/login.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text_codec.h"
#include "support/loopback.h"
#include "support/gateway_sim.h"
#include "support/recording_delivery.h"
#include "tolm3/build_settings.h"

namespace tolm3 {
namespace {

using test::RecordingDelivery;

// 60 * kMinute + 100: the local clock stands 100 s into a minute whose predecessor the gateway
// reaches when it is 100 s behind.
constexpr std::int64_t kMinute = 28'333'000;
// kNow / 60 floors to kMinute + 1, since 100 = 60 + 40; that is the key expected when both clocks
// agree, while kNow - 100 is exactly 60 * kMinute.
constexpr std::int64_t kNow = 60 * kMinute + 100;

// One line per delivered event, UTF-8, so that expectations read like the screen.
std::vector<std::string> Describe(const std::vector<RecordingDelivery::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    const std::string target = e.target == Target::kMainWindow ? "main" : "page";
    switch (e.kind) {
      case RecordingDelivery::Event::kPost:
      case RecordingDelivery::Event::kSend:
        // Each post or send renders as "post|send main|page <action> [text]" and each box as "box
        // <text> | <caption> [| error]"; texts are converted from GBK so expectations can be
        // written as literals.
        out.push_back((e.kind == RecordingDelivery::Event::kPost ? "post " : "send ") + target +
                      " " + std::to_string(e.action) + (e.text.empty() ? "" : " " + GbkToUtf8(e.text)));
        break;
      case RecordingDelivery::Event::kBox:
        out.push_back("box " + GbkToUtf8(e.text) + " | " + GbkToUtf8(e.caption) +
                      (e.icon == MsgIcon::kError ? " | error" : ""));
        break;
    }
  }
  return out;
}

// kConnecting is delivered before any request, so the empty-server test, which lacks it, shows
// that the server check comes first.
const std::string kConnecting = "post page 3 正在连接...";
const std::string kConnected[] = {"post main 4", "post page 4"};
const std::string kWrongPassword = "box 密码错误或连接超时 | 登录失败 | error";

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start()) << sim_.error();
    // With the gateway frozen at the first local reading, offset 0 keys the first request
    // correctly, and no resend happens unless a test moves one of the clocks.
    ASSERT_TRUE(sim_.FreezeClock(kNow));
    settings_.Update([](SettingsImage& r) {
      SetText(r.server, "127.0.0.1");
      SetText(r.username, "student");
      SetText(r.password, "123456");
      SetText(r.mac, "00-1A-2B-3C-4D-5E");
      SetText(r.ip, "1.2.3.4");
      r.drop = 1;
      r.mbytes = 200;
      r.minutes = -1;
      r.clock_offset = 0;
      r.uid = -1;
    });
  }

  LoginContext Context() {
    LoginContext c;
    c.settings = &settings_;
    c.state = state_;
    c.delivery = delivery_;
    // Hands out clock_ entries in call order and repeats the last once the list runs out, so a
    // one-entry list is a frozen clock; clock_ must not be empty.
    c.now = [this] {
      const std::size_t i = clock_calls_++;
      return clock_.at(i < clock_.size() ? i : clock_.size() - 1);
    };
    // Only counts: an exactly spelt version refusal must call it once, and every other outcome
    // must never call it.
    c.start_update = [this] { ++updates_; };
    c.port = sim_.login_port();
    return c;
  }

  std::vector<std::string> Events() const { return Describe(delivery_->Events()); }
  std::int32_t ClockOffset() const { return settings_.Get(&SettingsImage::clock_offset); }

  test::GatewaySim sim_;
  SettingsRecord settings_;
  std::shared_ptr<SessionState> state_ = std::make_shared<SessionState>();
  std::shared_ptr<RecordingDelivery> delivery_ = std::make_shared<RecordingDelivery>();
  std::vector<std::int64_t> clock_{kNow};
  // Atomic because the lambdas above can run on the detached worker while the test thread reads
  // them.
  std::atomic<std::size_t> clock_calls_{0};
  std::atomic<int> updates_{0};
};

TEST_F(LoginTest, SuccessWithProxyZeroSendsTheFormInOrderAndConnects) {
  ASSERT_TRUE(sim_.SetProxy(0));
  LoginThread(Context());

  const auto logins = sim_.Records("login");
  ASSERT_EQ(logins.size(), 1u);
  const auto& rec = logins[0];
  // The form keeps this field order; password and mac travel encoded, so the body is matched
  // against the simulator's copy of the encoded fields, and the decoded values are checked below.
  EXPECT_EQ(rec.Get("body"), "username=student&password=" + rec.Get("password_field") +
                                 "&drop=1&type=2&n=20&mac=" + rec.Get("mac_field") +
                                 "&ip=67305985&mbytes=200&minutes=-1");
  EXPECT_EQ(rec.Get("password"), "123456");
  EXPECT_EQ(rec.Get("mac"), "00-1A-2B-3C-4D-5E");
  // With offset 0 the key is floor(kNow / 60) = kMinute + 1.
  EXPECT_EQ(rec.Get("key"), std::to_string(kMinute + 1));
  EXPECT_EQ(Events(), (std::vector<std::string>{kConnecting, kConnected[0], kConnected[1]}));
  // The uid issued by the gateway is stored in the settings, and the proxy number of the reply is
  // copied into the shared state.
  EXPECT_EQ(settings_.Uid(), rec.GetInt("uid"));
  EXPECT_EQ(state_->proxy.load(), 0);
}

TEST_F(LoginTest, SuccessWhoseAddressHalfMatchesConnects) {
  ASSERT_TRUE(sim_.SetProxy(1));
  LoginThread(Context());
  EXPECT_EQ(Events(), (std::vector<std::string>{kConnecting, kConnected[0], kConnected[1]}));
  EXPECT_EQ(state_->proxy.load(), 1);
  EXPECT_TRUE(sim_.Records("logout").empty());
}

TEST_F(LoginTest, AddressMismatchLogsOutAndTellsTheUser) {
  ASSERT_TRUE(sim_.SetProxy(1));
  ASSERT_TRUE(sim_.SetReplyIp(0x08070605));
  LoginThread(Context());

  const auto logins = sim_.Records("login");
  const auto logouts = sim_.Records("logout");
  ASSERT_EQ(logins.size(), 1u);
  ASSERT_EQ(logouts.size(), 1u);
  // The logout names the session just opened.
  EXPECT_EQ(logouts[0].Get("body"), "uid=" + logins[0].Get("uid"));
  EXPECT_EQ(logouts[0].Get("result"), "logout_ok");
  EXPECT_EQ(Events(),
            (std::vector<std::string>{
                kConnecting, "post main 5", "post page 5", "post page 3 已断开",
                "box 本机IP地址与认证IP地址不符，或使用了NAT共享，请删除多余的IP地址，禁用多余的网卡。 | 登录失败 | error"}));
  EXPECT_EQ(settings_.Uid(), -1);
}

// One scripted login reply and the outcome it must give; the defaults (uid -1, proxy 0, no update)
// describe a refusal that leaves the session closed.
struct ReplyCase {
  const char* name;
  std::string reply;
  std::vector<std::string> events_after_connecting;
  std::int64_t uid = -1;
  std::int32_t proxy = 0;
  int updates = 0;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class LoginReplyTest : public LoginTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(LoginReplyTest, ReplyDecidesTheOutcome) {
  const ReplyCase& c = GetParam();
  ASSERT_TRUE(sim_.PushLoginReply(c.reply));
  LoginThread(Context());

  std::vector<std::string> expected{kConnecting};
  expected.insert(expected.end(), c.events_after_connecting.begin(), c.events_after_connecting.end());
  EXPECT_EQ(Events(), expected);
  EXPECT_EQ(settings_.Uid(), c.uid);
  EXPECT_EQ(state_->proxy.load(), c.proxy);
  EXPECT_EQ(updates_, c.updates);
  // Every reply here is answered by exactly one request and never by a logout.
  EXPECT_EQ(sim_.Records("login").size(), 1u);
  EXPECT_TRUE(sim_.Records("logout").empty());
}

const std::vector<std::string> kConnectedEvents{kConnected[0], kConnected[1]};

INSTANTIATE_TEST_SUITE_P(
    Replies, LoginReplyTest,
    ::testing::Values(
        ReplyCase{"ProxyZero", "12345,0,0,0,0", kConnectedEvents, 12345, 0},
        ReplyCase{"AddressHalfMatches", "12345,289077004400066561,0,0,0", kConnectedEvents, 12345, 1},
        ReplyCase{"NegativeProxySkipsTheCheck", "12345,-1,0,0,0", kConnectedEvents, 12345, -1},
        ReplyCase{"BlanksAndSignsBeforeNumbers", "\t 12345,+0, -3,\n4, 5 and more", kConnectedEvents,
                  12345, 0},
        ReplyCase{"FourNumbersIsARefusal", "12345,1,0,0", {"box 12345,1,0,0 | 登录失败 | error"}},
        ReplyCase{"BlankBeforeCommaIsARefusal", "12345 ,0,0,0,0",
                  {"box 12345 ,0,0,0,0 | 登录失败 | error"}},
        ReplyCase{"KnownRefusal", "mac_error", {"box 您的MAC地址不正确 | 登录失败 | error"}},
        ReplyCase{"VersionError", "version_error", {}, -1, 0, 1},
        ReplyCase{"VersionErrorWithLineEnd", "version_error\r\n",
                  {"box version_error\r\n | 登录失败 | error"}},
        ReplyCase{"VersionErrorInCapitals", "Version_error", {"box Version_error | 登录失败 | error"}},
        ReplyCase{"AtSignFirstIsNoClockMarker", "@" + std::to_string(kNow - 100), {kWrongPassword}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginTest, VersionRefusedByTheGatewayStartsTheUpdate) {
  // A minimum above kClientVersion makes the simulator answer version_error, so the update starts
  // and no box appears.
  ASSERT_TRUE(sim_.SetMinVersion(kClientVersion + 1));
  LoginThread(Context());
  EXPECT_EQ(updates_, 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{kConnecting}));
  EXPECT_EQ(sim_.Records("login").at(0).Get("reply"), "version_error");
}

TEST_F(LoginTest, ClockHundredSecondsBehindResendsOnceWithTheSameLoginTime) {
  ASSERT_TRUE(sim_.FreezeClock(kNow - 100));
  // kNow is taken as the login time and kNow + 1 when the refusal is read, so the learned offset
  // is (kNow + 1) - (kNow - 100) = 101.
  clock_ = {kNow, kNow + 1};  // a second passes before the reply is read
  LoginThread(Context());

  const auto logins = sim_.Records("login");
  ASSERT_EQ(logins.size(), 2u);
  // The first request was keyed kMinute + 1 while the gateway stood in minute kMinute, hence the
  // refusal.
  EXPECT_EQ(logins[0].Get("result"), "password_error");
  EXPECT_EQ(ClockOffset(), 101);
  // Keyed with the first login time and the new offset: floor((kNow - 101) / 60). A login
  // time taken again would give kMinute.
  EXPECT_EQ(logins[1].Get("key"), std::to_string(kMinute - 1));
  EXPECT_EQ(logins[1].Get("password"), "123456");
  EXPECT_EQ(logins[1].Get("password_ok"), "1");
  EXPECT_EQ(logins[1].Get("mac"), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(Events(), (std::vector<std::string>{kConnecting, kConnected[0], kConnected[1]}));
}

// gateway_behind is how many seconds the gateway clock trails kNow, negative when it is ahead;
// posts is the number of login requests expected.
struct SkewCase {
  std::int64_t gateway_behind;
  std::size_t posts;
};

void PrintTo(const SkewCase& c, std::ostream* os) { *os << c.gateway_behind; }

class ClockSkewTest : public LoginTest, public ::testing::WithParamInterface<SkewCase> {};

// Both replies refuse with the marker: the offset is learned, and nothing is posted a third time.
TEST_P(ClockSkewTest, ResendsOnlyBeyondThirtySecondsAndNeverTwice) {
  const SkewCase& c = GetParam();
  // With the local clock fixed at kNow, the learned offset is kNow - gateway = gateway_behind, and
  // it is stored even when no resend follows; a resend happens only when its magnitude exceeds 30.
  const std::int64_t gateway = kNow - c.gateway_behind;
  ASSERT_TRUE(sim_.FreezeClock(gateway));
  ASSERT_TRUE(sim_.PushLoginReply("password_error@" + std::to_string(gateway)));
  ASSERT_TRUE(sim_.PushLoginReply("password_error@" + std::to_string(gateway)));
  LoginThread(Context());

  const auto logins = sim_.Records("login");
  ASSERT_EQ(logins.size(), c.posts);
  EXPECT_EQ(ClockOffset(), c.gateway_behind);
  if (c.posts == 2) {
    // The resend is keyed with the gateway's own minute, so the gateway can decode it.
    EXPECT_EQ(logins[1].Get("password_ok"), "1");
    EXPECT_EQ(logins[1].Get("mac"), "00-1A-2B-3C-4D-5E");
  }
  EXPECT_EQ(Events(), (std::vector<std::string>{kConnecting, kWrongPassword}));
}

// 30 and -30 lie on the boundary and stay single; -100000 shows that a gateway far ahead still
// gets the resend.
INSTANTIATE_TEST_SUITE_P(Skews, ClockSkewTest,
                         ::testing::Values(SkewCase{20, 1}, SkewCase{30, 1}, SkewCase{-30, 1},
                                           SkewCase{31, 2}, SkewCase{100, 2}, SkewCase{-100, 2},
                                           SkewCase{-100000, 2}));

TEST_F(LoginTest, UnreachableGatewayShowsTheTransportError) {
  LoginContext context = Context();
  // Nothing listens on this port, so the exchange fails in transport and the uid stays -1.
  context.port = test::ClosedLoopbackPort();
  LoginThread(context);
  EXPECT_EQ(Events(), (std::vector<std::string>{kConnecting, "box 传送数据发生错误 | 登录失败 | error"}));
  EXPECT_EQ(settings_.Uid(), -1);
}

TEST_F(LoginTest, NoUsableServerSaysTheConnectionFailed) {
  // With no server the attempt stops before the connecting message and before any request is sent.
  settings_.Set(&SettingsImage::server, "");
  LoginThread(Context());
  EXPECT_EQ(Events(), (std::vector<std::string>{"post page 3 连接服务器失败"}));
  EXPECT_TRUE(sim_.Records("login").empty());
}

TEST_F(LoginTest, DetachedWorkerReportsAndLetsGoOfItsContext) {
  // The worker holds its own references to delivery_ and state_. The loop waits up to ten seconds
  // for them to be released, so a use_count of 1 afterwards shows that the worker let go rather
  // than that the deadline passed.
  StartLoginThread(Context());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((delivery_.use_count() > 1 || state_.use_count() > 1) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(delivery_.use_count(), 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{kConnecting, kConnected[0], kConnected[1]}));
}

// The reply parsers on their own, for the rules that the exchange above does not reach.
TEST(ParseLoginSuccess, ReadsSixtyFourBitNumbersAndSplitsTheSecond) {
  // 4294967296 needs more than 32 bits, so the uid is read as 64-bit; the second field splits into
  // proxy 1 from the low half and address 67305985 from the high half, and the fourth field holds
  // 4294967295 unsigned.
  const auto s = ParseLoginSuccess("4294967296,289077004400066561,-5,4294967295,7");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->uid, 4294967296LL);
  EXPECT_EQ(s->proxy(), 1);
  EXPECT_EQ(s->address(), 67305985u);
  EXPECT_EQ(s->third, -5);
  EXPECT_EQ(s->fourth, 4294967295u);

  // Rejected: fewer than five numbers, an empty or non-numeric fifth field, leading letters, other
  // separators, a sign not directly followed by digits, and an empty field.
  for (const char* bad : {"", "1,2,3,4", "1,2,3,4,", "1,2,3,4,x", "a1,2,3,4,5", "1;2;3;4;5",
                          "+,2,3,4,5", "- 1,2,3,4,5", "1,,3,4,5"}) {
    EXPECT_FALSE(ParseLoginSuccess(bad)) << bad;
  }
  // Numbers out of range saturate instead of failing.
  EXPECT_EQ(ParseLoginSuccess("99999999999999999999,0,0,0,0")->uid, INT64_MAX);
  EXPECT_EQ(ParseLoginSuccess("-99999999999999999999,0,0,0,0")->uid, INT64_MIN);
}

TEST(ReadClockMarker, TakesTheNumberAfterTheFirstAtUnlessItOpensTheReply) {
  // Blanks and a sign before the digits are accepted, and reading stops at the first non-digit, so
  // later '@'s are ignored. An '@' without digits after it gives 0, not nothing. Only an '@' at
  // position 0, or no '@' at all, gives no marker, even when another '@' follows.
  EXPECT_EQ(ReadClockMarker("password_error@1700000000"), 1700000000);
  EXPECT_EQ(ReadClockMarker("x@  -12junk@5"), -12);
  EXPECT_EQ(ReadClockMarker("x@"), 0);
  EXPECT_EQ(ReadClockMarker("x@abc"), 0);
  EXPECT_FALSE(ReadClockMarker("@1700000000"));
  EXPECT_FALSE(ReadClockMarker("@x@1700000000"));
  EXPECT_FALSE(ReadClockMarker("no marker"));
}

}  // namespace
}  // namespace tolm3
