/*
 * Runs the periodic conflict check while connected and the one-time warning at start-up. GuardTick
 * takes every action through a GuardParts bundle, and DefaultGuardParts fills that bundle with the
 * real heartbeat, scans, notice delivery, logout and sharing shutdown. A proxy process or sharing
 * driver found ends the session and sends a notice; when none is found, the sharing shutdown is
 * started.
 */
#include "guard/guard_tick.h"

#include "guard/conflicts.h"
#include "guard/sharing_shutdown.h"
#include "keepalive/heartbeat.h"
#include "platform/text_codec.h"

namespace tolm3 {
namespace {

constexpr const char* kProxyNotice = "请不要使用代理软件，网络已断开。";
constexpr const char* kHomeShareNotice =
    "“HomeShare”与认证客户端有冲突，请卸载此软件。\r\n\r\n网络已断开！";
constexpr const char* kEasyShareNotice =
    "“EasyShare”与认证客户端有冲突，请卸载此软件。\r\n\r\n网络已断开！";

constexpr const char* kHomeShareWarning =
    "您的系统中曾经安装过homeshare这款软件，这将会导致认证客户端无法正常工作！\r\n"
    "请按以下步骤彻底卸载homeshare:\r\n\r\n"
    "第一步卸载HomeShare。如果已卸载，跳过此步。\r\n"
    "第二步，winxp，控制面板-->网络连接；win7，控制面板-->查看网络连接和任务-->更改适配器设置。\r\n"
    "第三步卸载网络协议，右击某个网络连接-->点“属性”-->选择“Inet Driver”-->点下面的“卸载”按扭。";
constexpr const char* kEasyShareWarning =
    "您的系统中曾经安装过easyshare这款软件，这将会导致认证客户端无法正常工作！\r\n"
    "请按以下步骤彻底卸载easyshare:\r\n\r\n"
    "第一步卸载EasyShare。如果已卸载，跳过此步。\r\n"
    "第二步，winxp，控制面板-->网络连接；win7，控制面板-->查看网络连接和任务-->更改适配器设置。\r\n"
    "第三步卸载网络协议，右击某个网络连接-->点“属性”-->选择“Easy Filter Driver”-->点下面的“卸载”按扭。";

}  // namespace

GuardParts DefaultGuardParts(SessionDelivery& delivery, std::function<void()> logout) {
  GuardParts parts;
  parts.start_heartbeat = [] { StartHeartbeat(); };
  parts.find_conflicting_process = [] { return FindConflictingProcess(); };
  parts.find_conflicting_driver = [] { return FindConflictingDriver(); };
  parts.logout = std::move(logout);
  // The lambda keeps a reference to delivery, so delivery must outlive the returned parts.
  parts.show_notice = [&delivery](std::string_view text) {
    delivery.Send(Target::kMainWindow, SESSION_NOTICE, text);
  };
  parts.start_sharing_shutdown = [] { StartSharingShutdown(); };
  return parts;
}

void GuardTick(std::int64_t uid, const GuardParts& parts) {
  if (NoSession(uid)) return;
  // The heartbeat is started on every tick that has a session, before any scan and whatever the
  // scans find.
  parts.start_heartbeat();
  // A -1 from a failed process listing is not above zero, so it falls through to the driver scan.
  if (parts.find_conflicting_process() > 0) {
    parts.logout();
    parts.show_notice(Gbk(kProxyNotice));
    return;
  }
  switch (parts.find_conflicting_driver()) {
    case 1:
      parts.logout();
      parts.show_notice(Gbk(kHomeShareNotice));
      return;
    case 2:
      parts.logout();
      parts.show_notice(Gbk(kEasyShareNotice));
      return;
    // Any other driver result, 0 included, starts the sharing shutdown; only 1 and 2 log out.
    default:
      parts.start_sharing_shutdown();
  }
}

void CheckConflictsAtStartup(SessionDelivery& delivery,
                             const std::function<int()>& find_conflicting_driver) {
  // An empty function falls back to the real scan of /sys.
  const int found = find_conflicting_driver ? find_conflicting_driver() : FindConflictingDriver();
  const char* warning = found == 1 ? kHomeShareWarning : found == 2 ? kEasyShareWarning : nullptr;
  // The empty caption lets the box show the application's name; the answer is not used.
  if (warning) delivery.MessageBox(Gbk(warning), {}, MsgIcon::kNone, MsgButtons::kOk);
}

}  // namespace tolm3
