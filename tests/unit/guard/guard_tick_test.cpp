/*
 * Tests GuardTick's decisions by giving it GuardParts whose callbacks log their names into
 * Recorder, then comparing that log with a table. The expected texts are GBK-encoded and carry the
 * "notice:" prefix that Recorder puts before each notice. Further tests run DefaultGuardParts and
 * CheckConflictsAtStartup against RecordingDelivery to check where their messages go.
 */
#include "guard/guard_tick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "support/recording_delivery.h"

namespace tolm3 {
namespace {

// Records every part the tick calls, in order.
struct Recorder {
  int process = 0;
  int driver = 0;
  std::vector<std::string> calls;

  // The lambdas follow GuardParts' declaration order, and the process and driver lambdas return
  // the values set in the fields above.
  GuardParts Parts() {
    return {
        [this] { calls.push_back("heartbeat"); },
        [this] { calls.push_back("process"); return process; },
        [this] { calls.push_back("driver"); return driver; },
        [this] { calls.push_back("logout"); },
        [this](std::string_view text) { calls.push_back("notice:" + std::string(text)); },
        [this] { calls.push_back("sharing"); },
    };
  }
};

const std::string kProxy = "notice:" + Gbk("请不要使用代理软件，网络已断开。");
const std::string kHomeShare =
    "notice:" + Gbk("“HomeShare”与认证客户端有冲突，请卸载此软件。\r\n\r\n网络已断开！");
const std::string kEasyShare =
    "notice:" + Gbk("“EasyShare”与认证客户端有冲突，请卸载此软件。\r\n\r\n网络已断开！");

struct TickCase {
  std::int64_t uid;
  int process;
  int driver;
  std::vector<std::string> calls;
};

void PrintTo(const TickCase& c, std::ostream* os) {
  *os << "uid " << c.uid << " process " << c.process << " driver " << c.driver;
}

class GuardTickTable : public ::testing::TestWithParam<TickCase> {};

TEST_P(GuardTickTable, CallsInOrder) {
  Recorder r;
  r.process = GetParam().process;
  r.driver = GetParam().driver;
  GuardTick(GetParam().uid, r.Parts());
  EXPECT_EQ(r.calls, GetParam().calls);
}

// Uid -1 calls nothing; for any other uid the heartbeat and the process check always run. A
// positive process result logs out with the proxy notice and skips the driver check. A process
// result of 0 or -1 goes on to the driver check, where 1 and 2 log out with their own notices and
// 0 stops sharing.
INSTANTIATE_TEST_SUITE_P(
    Decisions, GuardTickTable,
    ::testing::Values(
        TickCase{-1, 2, 1, {}},
        TickCase{7, 1, 1, {"heartbeat", "process", "logout", kProxy}},
        TickCase{7, 2, 0, {"heartbeat", "process", "logout", kProxy}},
        TickCase{7, 3, 2, {"heartbeat", "process", "logout", kProxy}},
        TickCase{7, 0, 1, {"heartbeat", "process", "driver", "logout", kHomeShare}},
        TickCase{7, -1, 1, {"heartbeat", "process", "driver", "logout", kHomeShare}},
        TickCase{7, 0, 2, {"heartbeat", "process", "driver", "logout", kEasyShare}},
        TickCase{7, 0, 0, {"heartbeat", "process", "driver", "sharing"}},
        TickCase{7, -1, 0, {"heartbeat", "process", "driver", "sharing"}},
        // Below -1 is not the no-session value: the tick runs.
        TickCase{-2, 0, 0, {"heartbeat", "process", "driver", "sharing"}},
        TickCase{0, 0, 0, {"heartbeat", "process", "driver", "sharing"}}));

TEST(GuardTick, DefaultPartsSendNoticeToMainWindow) {
  test::RecordingDelivery delivery;
  int logouts = 0;
  GuardParts parts = DefaultGuardParts(delivery, [&] { ++logouts; });
  // The heartbeat becomes a no-op and the process check a fixed 2, so only the logout callback and
  // the notice reach real code.
  parts.start_heartbeat = [] {};
  parts.find_conflicting_process = [] { return 2; };
  GuardTick(5, parts);
  EXPECT_EQ(logouts, 1);
  const auto events = delivery.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, test::RecordingDelivery::Event::kSend);
  EXPECT_EQ(events[0].target, Target::kMainWindow);
  EXPECT_EQ(events[0].action, SESSION_NOTICE);
  // The notice goes out as a Send, not a Post, to the main window.
  EXPECT_EQ("notice:" + events[0].text, kProxy);
}

TEST(CheckConflictsAtStartup, WarnsOnlyForInstalledDrivers) {
  const std::string home = Gbk(
      "您的系统中曾经安装过homeshare这款软件，这将会导致认证客户端无法正常工作！\r\n"
      "请按以下步骤彻底卸载homeshare:\r\n\r\n"
      "第一步卸载HomeShare。如果已卸载，跳过此步。\r\n"
      "第二步，winxp，控制面板-->网络连接；win7，控制面板-->查看网络连接和任务-->更改适配器设置。\r\n"
      "第三步卸载网络协议，右击某个网络连接-->点“属性”-->选择“Inet Driver”-->点下面的“卸载”按扭。");
  const std::string easy = Gbk(
      "您的系统中曾经安装过easyshare这款软件，这将会导致认证客户端无法正常工作！\r\n"
      "请按以下步骤彻底卸载easyshare:\r\n\r\n"
      "第一步卸载EasyShare。如果已卸载，跳过此步。\r\n"
      "第二步，winxp，控制面板-->网络连接；win7，控制面板-->查看网络连接和任务-->更改适配器设置。\r\n"
      "第三步卸载网络协议，右击某个网络连接-->点“属性”-->选择“Easy Filter Driver”-->点下面的“卸载”按扭。");
  // A driver result of 0 must show nothing; 1 and 2 each show one OK box with an empty caption and
  // their own text.
  const std::pair<int, std::string> cases[] = {{0, ""}, {1, home}, {2, easy}};
  for (const auto& [found, text] : cases) {
    test::RecordingDelivery delivery;
    // found is copied into the lambda because structured bindings cannot be captured directly
    // before C++20.
    CheckConflictsAtStartup(delivery, [found = found] { return found; });
    const auto events = delivery.Events();
    if (text.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << found;
    EXPECT_EQ(events[0].kind, test::RecordingDelivery::Event::kBox);
    EXPECT_EQ(events[0].text, text);
    EXPECT_EQ(events[0].caption, "");
    EXPECT_EQ(events[0].buttons, MsgButtons::kOk);
  }
}

}  // namespace
}  // namespace tolm3
