/*
 * Runs start-up in two steps around building the main window. PrepareStartup loads and cleans the
 * shared settings record, then gathers adapter data. FinishStartup uses the returned inspection
 * code to choose the boxes and pages shown. Each system-facing step comes from StartupParts and is
 * skipped when its function is empty, so tests can leave parts out.
 */
#include "ui/startup.h"

#include <cstring>

#include "guard/guard_tick.h"
#include "install/self_install.h"
#include "netinfo/adapter_inspection.h"
#include "netinfo/hardware_address.h"
#include "tolm3/build_settings.h"
#include "ui/box_delivery.h"
#include "ui/login_page.h"
#include "ui/main_dlg.h"
#include "ui/message_box.h"
#include "ui/pages.h"

namespace tolm3::ui {

StartupParts DefaultStartupParts() {
  StartupParts parts;
  parts.storage = DefaultSettingsStorage();
  parts.default_server = kDefaultServer;
  parts.self_install = [](SessionDelivery& delivery) { SelfInstall(delivery); };
  parts.inspect_adapter = [](SettingsRecord& record) { return InspectAdapter(record); };
  parts.lookup_hardware_address = [](std::string& text, std::int32_t& if_index) {
    return LookupHardwareAddress(text, if_index);
  };
  parts.check_conflicts = [](SessionDelivery& delivery) { CheckConflictsAtStartup(delivery); };
  return parts;
}

int PrepareStartup(const StartupParts& parts) {
  SettingsRecord& record = Settings();
  LoadSettings(record, parts.storage);

  // An empty saved user name marks a first run. The install's boxes get a null owner because no
  // window exists yet.
  if (record.Get(&SettingsImage::username).empty() && parts.self_install) {
    BoxDelivery boxes(nullptr);
    parts.self_install(boxes);
  }

  // A file saved during a session holds that session's uid: nothing may read it as open.
  record.Update([](SettingsImage& image) {
    for (auto field : {&SettingsImage::ip, &SettingsImage::mask, &SettingsImage::gateway, &SettingsImage::dns1,
                       &SettingsImage::dns2, &SettingsImage::dhcp_server}) {
      // Each field is a fixed char array, so sizeof clears its whole width.
      std::memset(image.*field, 0, sizeof(image.*field));
    }
  });
  record.SetUid(-1);

  const int inspection = parts.inspect_adapter ? parts.inspect_adapter(record) : 0;

  std::string mac;
  std::int32_t if_index = 0;
  // mac stays empty when no lookup part is set. if_index is filled by the lookup but not kept.
  if (parts.lookup_hardware_address) parts.lookup_hardware_address(mac, if_index);
  record.Set(&SettingsImage::mac, mac);
  return inspection;
}

void FinishStartup(CMainDlg& window, int inspection, const StartupParts& parts,
                   const std::function<void()>& start_listener) {
  SettingsRecord& record = Settings();
  window.SetSelfService([owner = &window] { OpenSelfService(owner); });
  window.ActivatePage(window.loginPage());

  // Filling in the default here means the later no-server question appears only when
  // default_server is itself empty.
  if (record.Get(&SettingsImage::server).empty()) record.Set(&SettingsImage::server, parts.default_server);

  // -1 means no default route and also brings the network page forward. Any other nonzero code
  // only shows the general failure box, and 0 passes silently.
  if (inspection == -1) {
    MessageBox::Show(&window, QStringLiteral("检测网络失败：找不到默认路由。"), QStringLiteral("错误"),
                     MsgIcon::kError, MsgButtons::kOk);
    window.ActivatePage(window.networkPage());
  } else if (inspection != 0) {
    MessageBox::Show(&window, QStringLiteral("检测网络失败"), QStringLiteral("错误"), MsgIcon::kError,
                     MsgButtons::kOk);
  }

  if (record.Get(&SettingsImage::server).empty()) {
    if (MessageBox::Show(&window, QStringLiteral("您尚未设置认证地址，要现在设置吗？"), QStringLiteral("设置"),
                         MsgIcon::kNone, MsgButtons::kYesNo) == MsgAnswer::kYes) {
      window.ActivatePage(window.settingPage());
    }
  } else if (record.Get(&SettingsImage::auto_connect)) {
    // Only queued: the login runs after FinishStartup returns and the event loop starts, so the
    // boxes and page choice above come first.
    window.delivery()->Post(Target::kMainWindow, SESSION_LOGIN);
  }

  if (start_listener) start_listener();
  if (parts.check_conflicts) parts.check_conflicts(*window.delivery());
}

}  // namespace tolm3::ui
