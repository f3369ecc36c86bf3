/*
 * Checks TranslateReply, which maps a gateway reply to the GBK text shown to the user. One suite
 * covers every key of the table. The other shows that a reply containing '@' becomes the password
 * refusal even after a known key, and that any other reply must match a key as a whole string or
 * is returned unchanged.
 */
#include "protocol/reply_codes.h"

#include <gtest/gtest.h>

#include "platform/text_codec.h"

namespace tolm3 {
namespace {

struct ReplyCase {
  std::string reply;
  std::string message;  // GBK
};

// Every key of the table, so a typo in any key or text shows.
std::vector<ReplyCase> TableRows() {
  // Gbk encodes each literal so the comparison is between encoded bytes; the sync_error and
  // ip_error texts carry embedded \r\n line breaks.
  return {
      {"user_tab_error", Gbk("认证程序未启动")},
      {"mac_error", Gbk("您的MAC地址不正确")},
      {"username_error", Gbk("用户名错误")},
      {"non_auth_error", Gbk("您无须认证，可直接上网")},
      {"status_error", Gbk("您已欠费，请尽快充值。")},
      {"available_error", Gbk("帐号已禁用")},
      {"sync_error", Gbk("您的资料已被修改正在等待同步，请2钟分后再试。\r\n"
                         "如果您的帐号允许多个用户上线，请到WEB登录页面注销。")},
      {"delete_error", Gbk("您的帐号已经被删除")},
      {"ip_exist_error", Gbk("IP已存在，请稍后再试。")},
      {"usernum_error", Gbk("在线用户已满，请稍后再试。")},
      {"online_num_error", Gbk("帐号的在线人数已满")},
      {"proxy_error", Gbk("你的IP地址和认证地址不附，可能是经过NAT登录的。")},
      {"mode_error", Gbk("系统已禁止客户端登录，请使用WEB方式登录。")},
      {"flux_error", Gbk("您的流量已用尽。")},
      {"minutes_error", Gbk("您的时长已用尽。")},
      {"ip_error", Gbk("您的IP地址不合法，可能是：\r\n一、与绑的IP地址附；二、IP不允许在当前区域登录；")},
      {"time_policy_error", Gbk("当前时段不允许连接。")},
  };
}

class ReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTable, KeyGivesItsMessage) {
  EXPECT_EQ(TranslateReply(GetParam().reply), GetParam().message);
}

// Each test is named after its reply key, which is already a valid identifier.
INSTANTIATE_TEST_SUITE_P(Keys, ReplyTable, ::testing::ValuesIn(TableRows()),
                         [](const auto& info) { return info.param.reply; });

struct OtherCase {
  const char* name;
  std::string reply;
  std::string message;
};

std::vector<OtherCase> OtherReplies() {
  const std::string password = Gbk("密码错误或连接超时");
  // Every case here that contains an '@' yields the password refusal, wherever the '@' stands and
  // whatever follows it. Without an '@' there is no case folding, trimming or partial match, and
  // unmatched text, including empty and GBK text, passes through unchanged.
  return {
      {"PasswordRefusalWithClock", "password_error@1700000000", password},
      {"AtFirst", "@1700000000", password},
      {"KeyFollowedByAt", "mac_error@", password},
      {"LaterKeyFollowedByAt", "flux_error@12", password},
      {"NoCaseFolding", "MAC_ERROR", "MAC_ERROR"},
      {"NoTrimmingOfLineEnd", "flux_error\r\n", "flux_error\r\n"},
      {"NoTrimmingOfBlank", " mac_error", " mac_error"},
      {"NoPrefixMatch", "mac_erro", "mac_erro"},
      {"NoKeyPrefixMatch", "mac_errors", "mac_errors"},
      {"Empty", "", ""},
      {"FourNumbers", "12345,1,0,0", "12345,1,0,0"},
      {"TransportErrorText", Gbk("传送数据发生错误"), Gbk("传送数据发生错误")},
  };
}

class ReplyOther : public ::testing::TestWithParam<OtherCase> {};

TEST_P(ReplyOther, WholeTextComparisonOrPasswordRefusal) {
  EXPECT_EQ(TranslateReply(GetParam().reply), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyOther, ::testing::ValuesIn(OtherReplies()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolm3
