/*
 * Runs a real NoticeListener on a loopback port, feeds it datagrams through UdpPeer and reads what
 * it passed to a RecordingDelivery. Deliver waits on handled(), so each check runs only after the
 * datagram has been taken, whether kept or dropped. The record's server text decides which sender
 * is accepted. A notice number of 0 gives two disconnect sends before the notice.
 */
#include "keepalive/notice_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/endpoints.h"
#include "platform/text_codec.h"
#include "support/recording_delivery.h"
#include "udp_peer.h"

namespace tolm3 {
namespace {

using Event = test::RecordingDelivery::Event;
using test::UdpPeer;

// Polls every 2 ms and gives up after 10 s, returning false so the caller's ASSERT fails instead
// of hanging.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class NoticeListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_.Set(&SettingsImage::server, "127.0.0.1");
    // Port 0 lets the system pick a free port; the tests need port() to be set by the time Start
    // returns.
    listener_ = std::make_unique<NoticeListener>(delivery_, record_, 0);
    listener_->Start();
    ASSERT_NE(listener_->port(), 0);
  }

  // Sends one datagram from `from` and waits until the listener has taken it.
  void Deliver(const std::string& bytes, const char* from = "127.0.0.1") {
    // Counting from the value before the send means a datagram the listener drops still ends the
    // wait.
    const std::uint64_t before = listener_->handled();
    UdpPeer peer(from);
    ASSERT_TRUE(peer.SendTo(listener_->port(), bytes));
    ASSERT_TRUE(WaitFor([&] { return listener_->handled() > before; }));
  }

  std::shared_ptr<test::RecordingDelivery> delivery_ = std::make_shared<test::RecordingDelivery>();
  SettingsRecord record_;
  std::unique_ptr<NoticeListener> listener_;
};

TEST_F(NoticeListenerTest, NumberZeroDisconnectsBothWindowsThenShowsNotice) {
  Deliver("0&timeout_error");
  const auto events = delivery_->Events();
  // The order matters: the main window and then the login page are both told of the disconnect,
  // and the notice text goes to the main window last.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Event::kSend);
  EXPECT_EQ(events[0].target, Target::kMainWindow);
  EXPECT_EQ(events[0].action, SESSION_DISCONNECTED);
  EXPECT_EQ(events[1].kind, Event::kSend);
  EXPECT_EQ(events[1].target, Target::kLoginPage);
  EXPECT_EQ(events[1].action, SESSION_DISCONNECTED);
  EXPECT_EQ(events[2].kind, Event::kSend);
  EXPECT_EQ(events[2].target, Target::kMainWindow);
  EXPECT_EQ(events[2].action, SESSION_NOTICE);
  EXPECT_EQ(events[2].text, Gbk("连接已断开！\r\n原因：空闲的时间已超过规定时间。"));
}

TEST_F(NoticeListenerTest, OtherNumbersAndNoNumberOnlyInform) {
  // 1 is not 0 and "hello" is no number, so each gives only a notice; with no number the text is
  // empty.
  Deliver("1&timeout_error");
  Deliver("hello&world");
  const auto events = delivery_->Events();
  ASSERT_EQ(events.size(), 2u);
  for (const Event& e : events) {
    EXPECT_EQ(e.action, SESSION_NOTICE);
    EXPECT_EQ(e.target, Target::kMainWindow);
  }
  EXPECT_EQ(events[1].text, "");
}

TEST_F(NoticeListenerTest, ZeroAloneEndsSessionWithEmptyNotice) {
  Deliver("0");
  const auto events = delivery_->Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].action, SESSION_NOTICE);
  EXPECT_EQ(events[2].text, "");
}

TEST_F(NoticeListenerTest, FullSizeBackQuoteDatagram) {
  // 2 + 2046 bytes fill a 2048-byte datagram, and each backquote becomes a CRLF pair, giving 1023
  // pairs.
  Deliver("0&" + std::string(2046, '`'));
  const auto events = delivery_->Events();
  ASSERT_EQ(events.size(), 3u);
  std::string pairs;
  for (int i = 0; i < 1023; ++i) pairs += "\r\n";
  EXPECT_EQ(events[2].text, pairs);
}

TEST_F(NoticeListenerTest, OversizedDatagramIsCutNotDropped) {
  // 2052 bytes are sent; the four bytes past 2048 are lost, and the rest is handled as a notice
  // with number 4.
  Deliver("4&" + std::string(2046, 'x') + "TAIL");
  const auto events = delivery_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, std::string(2046, 'x'));
}

TEST_F(NoticeListenerTest, DropsDatagramsNotFromTheServerText) {
  Deliver("0&timeout_error", "127.0.0.2");
  // The match is on text. Zero-padded, spaced or named forms of the sender's address are dropped,
  // as is an empty server.
  for (const char* server : {"127.000.000.001", "127.0.0.1 ", " 127.0.0.1", "localhost", ""}) {
    record_.Set(&SettingsImage::server, server);
    Deliver("0&timeout_error");
  }
  EXPECT_TRUE(delivery_->Events().empty());

  // The server text is read afresh for each datagram.
  record_.Set(&SettingsImage::server, "127.0.0.2");
  Deliver("1&moved", "127.0.0.2");
  ASSERT_EQ(delivery_->Events().size(), 1u);
  EXPECT_EQ(delivery_->Events()[0].text, "moved");
}

TEST_F(NoticeListenerTest, StopEndsTheThreadPromptly) {
  const auto start = std::chrono::steady_clock::now();
  // A second Stop must do no harm.
  listener_->Stop();
  listener_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(NoticeListenerStartup, BindFailureShowsBoxAndEnds) {
  // Keeping this socket open holds the port, so the listener's bind must fail.
  UdpPeer holder;  // holds the port
  auto delivery = std::make_shared<test::RecordingDelivery>();
  SettingsRecord record;
  NoticeListener listener(delivery, record, holder.port());
  listener.Start();
  listener.Stop();  // the thread ends by itself after the box; this only joins
  // After a failed bind, port() stays 0.
  EXPECT_EQ(listener.port(), 0);
  const auto events = delivery->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Event::kBox);
  EXPECT_EQ(events[0].text, Gbk("SOCKET 绑定失败"));
  EXPECT_EQ(events[0].caption, "");
  EXPECT_EQ(events[0].buttons, MsgButtons::kOk);
}

TEST(NoticeListenerStartup, DefaultPortComesFromEndpoints) {
  // Binding and then releasing a socket yields a port that was free a moment ago.
  std::uint16_t free_port = 0;
  {
    UdpPeer probe;
    free_port = probe.port();
  }
  // The notice port is shared global state; it is saved here and restored below so other tests see
  // the old value.
  const std::uint16_t saved = ActiveEndpoints().notice;
  ActiveEndpoints().notice = free_port;
  auto delivery = std::make_shared<test::RecordingDelivery>();
  SettingsRecord record;
  {
    NoticeListener listener(delivery, record);
    listener.Start();
    EXPECT_EQ(listener.port(), free_port);
  }  // the destructor stops it
  ActiveEndpoints().notice = saved;
}

}  // namespace
}  // namespace tolm3
