#include "protocol/logout.h"

#include <string>

#include "core/endpoints.h"
#include "platform/text_codec.h"
#include "protocol/http_form_client.h"

namespace tolm3 {

// Always the plain form "uid=<n>": the variant with "&proxy=" is never needed.
void Logout(SettingsRecord& settings, const SessionState& /*state*/, SessionDelivery& delivery,
            std::uint16_t port) {
  const std::string server = settings.Get(&SettingsImage::server);
  if (server.empty()) return;
  CHttpFormClient client(server, port ? port : ActiveEndpoints().login);
  if (!client.Connect()) return;

  std::string reply;
  client.PostForm("/cgi-bin/do_logout", "uid=" + std::to_string(settings.Uid()), reply);
  client.CloseConnection();

  const bool confirmed = reply == "logout_ok";
  const bool not_online = reply == "not_online_error";
  if (!confirmed && !not_online) {
    delivery.MessageBox(Gbk("操作失败"), Gbk("登出失败"), MsgIcon::kError, MsgButtons::kOk);
    return;
  }
  if (not_online) delivery.MessageBox(Gbk("您不在线上"), {}, MsgIcon::kNone, MsgButtons::kOk);
  // The session is gone before anyone handles the disconnected action.
  settings.SetUid(-1);
  delivery.Post(Target::kMainWindow, SESSION_DISCONNECTED);
  delivery.Post(Target::kLoginPage, SESSION_DISCONNECTED);
  delivery.Post(Target::kLoginPage, SESSION_NOTICE, Gbk("已断开"));
}

}  // namespace tolm3
