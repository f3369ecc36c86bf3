/*
 * Maps a gateway's refusal code to the message shown to the user. Lookup is by exact key in two
 * fixed tables, with any reply that contains "@" taken as the password refusal between them.
 * Messages are stored as UTF-8 literals and returned through Gbk(); a reply with no match comes
 * back unchanged.
 */
#include "protocol/reply_codes.h"

#include "platform/text_codec.h"

namespace tolm3 {
namespace {

struct ReplyRow {
  std::string_view key;
  const char* message;  // UTF-8 source text, converted once by Gbk()
};

// Searched in this order; the password refusal ("@") is tested between the two halves.
constexpr ReplyRow kBeforeAt[] = {
    {"user_tab_error", "认证程序未启动"},
    {"mac_error", "您的MAC地址不正确"},
    {"username_error", "用户名错误"},
};

constexpr const char* kPasswordRefusal = "密码错误或连接超时";

constexpr ReplyRow kAfterAt[] = {
    {"non_auth_error", "您无须认证，可直接上网"},
    {"status_error", "您已欠费，请尽快充值。"},
    {"available_error", "帐号已禁用"},
    {"sync_error",
     "您的资料已被修改正在等待同步，请2钟分后再试。\r\n如果您的帐号允许多个用户上线，请到WEB登录页面注销。"},
    {"delete_error", "您的帐号已经被删除"},
    {"ip_exist_error", "IP已存在，请稍后再试。"},
    {"usernum_error", "在线用户已满，请稍后再试。"},
    {"online_num_error", "帐号的在线人数已满"},
    {"proxy_error", "你的IP地址和认证地址不附，可能是经过NAT登录的。"},
    {"mode_error", "系统已禁止客户端登录，请使用WEB方式登录。"},
    {"flux_error", "您的流量已用尽。"},
    {"minutes_error", "您的时长已用尽。"},
    {"ip_error", "您的IP地址不合法，可能是：\r\n一、与绑的IP地址附；二、IP不允许在当前区域登录；"},
    {"time_policy_error", "当前时段不允许连接。"},
};

}  // namespace

std::string TranslateReply(std::string_view reply) {
  for (const ReplyRow& row : kBeforeAt) {
    if (reply == row.key) return Gbk(row.message);
  }
  // This is a substring test, not an equality: "@" alone and "name@host" both give the password
  // message. Only the three keys above are tried before it.
  if (reply.find('@') != std::string_view::npos) return Gbk(kPasswordRefusal);
  for (const ReplyRow& row : kAfterAt) {
    if (reply == row.key) return Gbk(row.message);
  }
  // With no match the reply itself is returned, in whatever encoding it arrived.
  return std::string(reply);
}

}  // namespace tolm3
