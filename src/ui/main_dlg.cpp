/*
 * Runs the main window. It builds the tabbed pages and the tray icon, attaches itself and the
 * login page to the delivery through which pages and worker threads send actions, and reacts to
 * them in OnSessionAction. A login runs on a detached thread guarded by login_running_. Connecting
 * starts the heartbeat timer and swaps the settings page for the online page; disconnecting
 * reverses both and sets uid to -1. Teardown logs an open session out before detaching the
 * delivery targets.
 */
#include "ui/main_dlg.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "core/settings_record.h"
#include "platform/text_codec.h"
#include "protocol/login.h"
#include "protocol/logout.h"
#include "ui/login_page.h"
#include "ui/look.h"
#include "ui/message_box.h"
#include "ui/notice_dlg.h"
#include "ui/pages.h"

namespace tolm3::ui {
namespace {

const QString& TipDisconnected() {
  static const QString text = QStringLiteral("宽带认证计费客户端，未连接。");
  return text;
}
const QString& TipConnected() {
  static const QString text = QStringLiteral("宽带认证计费客户端，已连接。");
  return text;
}

}  // namespace

QIcon IconById(int id) { return QIcon(QStringLiteral(":/tolm3/icon%1.png").arg(id)); }

MainOptions MainOptionsFromEnvironment() {
  MainOptions options;
  if (const char* ms = std::getenv("TOLM3_TIMER1_MS")) {
    char* end = nullptr;
    const long value = std::strtol(ms, &end, 10);
    // Accepted only when the whole string is a decimal from 1 to 3600000; otherwise the default
    // stays.
    if (end != ms && *end == '\0' && value > 0 && value <= 3600000) options.timer1_ms = int(value);
  }
  return options;
}

CMainDlg::CMainDlg(MainOptions options) : options_(options) {
  InitResources();
  setObjectName("mainWindow");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("宽带认证客户端"));
  setWindowIcon(IconById(kIconApp));

  // The tray starts with the window icon and the disconnected tooltip.
  tray_tooltip_ = TipDisconnected();
  // Without a system tray there is no menu and tray_ stays null, so TrayPresent rests on
  // assume_tray alone.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_menu_ = new QMenu(this);
    QAction* self_service = tray_menu_->addAction(QStringLiteral("自助服务"));
    QAction* close = tray_menu_->addAction(QStringLiteral("关闭客户端"));
    connect(self_service, &QAction::triggered, this, [this] {
      if (self_service_) self_service_();
    });
    connect(close, &QAction::triggered, this, &CMainDlg::RequestClose);
    tray_ = new QSystemTrayIcon(IconById(kIconApp), this);
    tray_->setToolTip(tray_tooltip_);
    tray_->setContextMenu(tray_menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      if (why == QSystemTrayIcon::Trigger) ShowNormalAndRaise();
    });
    tray_->show();
  }

  // The login page shares this delivery, so its posts reach OnSessionAction. The online page is
  // kept hidden and out of the sheet until a connect adds it.
  login_page_ = new CLoginPage(delivery_, this);
  online_page_ = new COnlinePage(this);
  setting_page_ = new CSetingPage(this);
  network_page_ = new CNetworkPage(this);
  online_page_->hide();

  sheet_ = new QTabWidget(this);
  sheet_->setObjectName("sheet");
  AddPage(login_page_, QStringLiteral("认证"));
  AddPage(network_page_, QStringLiteral("网络"));
  AddPage(setting_page_, QStringLiteral("设置"));
  ActivatePage(login_page_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->addWidget(sheet_);
  setFixedSize(300, 470);

  // The guard's logout callback runs this window's Logout.
  guard_parts_ = DefaultGuardParts(*delivery_, [this] { Logout(); });
  timer1_.setInterval(options_.timer1_ms);
  connect(&timer1_, &QTimer::timeout, this, &CMainDlg::OnTimer);
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // When the desktop asks to save data, an open session is logged out and the tray icon removed;
    // the window itself stays.
    connect(gui, &QGuiApplication::commitDataRequest, this, [this] { OnQueryEndSession(); });
  }

  // Attached only after every page exists, so no action can be delivered to a half-built window.
  delivery_->Attach(Target::kMainWindow, this, this);
  delivery_->Attach(Target::kLoginPage, login_page_, login_page_);
}

CMainDlg::~CMainDlg() { OnDestroy(); }

void CMainDlg::OnDestroy() {
  // Guards against a second run, since the destructor calls this too.
  if (destroyed_) return;
  destroyed_ = true;
  timer1_.stop();
  // Logged out while both delivery targets are still attached.
  if (SessionOpen(Settings().Uid())) Logout();
  delete tray_;
  tray_ = nullptr;
  // From here on workers find no window: their posts are dropped and their boxes unshown.
  delivery_->Detach(Target::kLoginPage);
  delivery_->Detach(Target::kMainWindow);
}

void CMainDlg::OnQueryEndSession() {
  if (SessionOpen(Settings().Uid())) Logout();
  delete tray_;
  tray_ = nullptr;
}

void CMainDlg::AddPage(QWidget* page, const QString& caption) {
  // Adding a page already present, or removing one that is absent, does nothing, so repeated
  // connect and disconnect actions are harmless.
  if (sheet_->indexOf(page) >= 0) return;
  sheet_->addTab(page, caption);
}

void CMainDlg::RemovePage(QWidget* page) {
  const int index = sheet_->indexOf(page);
  if (index < 0) return;
  sheet_->removeTab(index);
  page->hide();
}

void CMainDlg::ActivatePage(QWidget* page) {
  if (sheet_->indexOf(page) >= 0) sheet_->setCurrentWidget(page);
}

QWidget* CMainDlg::CurrentPage() const { return sheet_->currentWidget(); }

QStringList CMainDlg::PageNames() const {
  QStringList names;
  for (int i = 0; i < sheet_->count(); ++i) names << sheet_->widget(i)->objectName();
  return names;
}

void CMainDlg::SetTray(int icon_id, const QString& tooltip) {
  tray_icon_id_ = icon_id;
  tray_tooltip_ = tooltip;
  if (tray_) {
    tray_->setIcon(IconById(icon_id));
    tray_->setToolTip(tooltip);
  }
}

bool CMainDlg::TrayPresent() const { return tray_ != nullptr || options_.assume_tray; }

void CMainDlg::HideToTray() {
  // Without a tray nothing could bring a hidden window back: it stays minimised instead.
  if (TrayPresent()) {
    hide();
  } else if (!isMinimized()) {
    showMinimized();
  }
}

void CMainDlg::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // With a tray, minimising hides the window once the state change has been handled.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayPresent()) {
    // Hiding inside the state change confuses some window managers; do it right after.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) hide();
    });
  }
}

void CMainDlg::ShowNormalAndRaise() {
  // Clears only the minimised bit and keeps any other state bits.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  showNormal();
  raise();
  activateWindow();
}

void CMainDlg::RequestClose() {
  // Queued like the close message of the menu, so that the menu has closed first.
  QMetaObject::invokeMethod(this, &CMainDlg::reject, Qt::QueuedConnection);
}

void CMainDlg::reject() {
  // Asks for confirmation unless NoSession holds for the current uid. Any answer but OK keeps the
  // window open.
  if (!NoSession(Settings().Uid())) {
    const MsgAnswer answer = MessageBox::Show(
        this, QStringLiteral("关闭客户端将导致网络断开，是否要关闭？"), QStringLiteral("退出确认"),
        MsgIcon::kQuestion, MsgButtons::kOkCancel);
    if (answer != MsgAnswer::kOk) return;
  }
  QDialog::reject();
}

void CMainDlg::Logout() { tolm3::Logout(Settings(), *state_, *delivery_); }

void CMainDlg::StartLogin() {
  // A second request while a login runs is ignored: two workers would race on uid and proxy.
  if (login_running_->exchange(true)) return;
  LoginContext context;
  context.settings = &Settings();
  context.state = state_;
  context.delivery = delivery_;
  context.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  // Runs start_update_ on the UI thread through the delivery; an empty function runs nothing.
  context.start_update = [delivery = delivery_, start = start_update_] {
    if (start) delivery->RunOnUi(start);
  };
  // The thread holds its own copy of the flag's shared pointer, so clearing it does not depend on
  // the window still existing.
  std::thread([context = std::move(context), running = login_running_] {
    LoginThread(context);
    running->store(false);
  }).detach();
}

void CMainDlg::OnTimer() {
  // Heartbeat and guard; the tick itself does nothing while no session is open.
  GuardTick(Settings().Uid(), guard_parts_);
}

void CMainDlg::OnSessionAction(int action, const std::string& text) {
  switch (action) {
    case SESSION_LOGIN: {
      const SettingsImage image = Settings().Snapshot();
      // A request with an empty server, user name or password is dropped here without a message.
      if (TextOf(image.server).empty() || TextOf(image.username).empty() ||
          TextOf(image.password).empty()) {
        return;
      }
      StartLogin();
      return;
    }
    case SESSION_LOGOUT:
      Logout();
      return;
    case SESSION_NOTICE:
      ShowNotice(this, QString::fromUtf8(GbkToUtf8(text)));
      return;
    case SESSION_CONNECTED:
      SaveSettings();
      // The heartbeat timer runs only when proxy is above 0.
      if (state_->proxy.load() > 0) timer1_.start();
      SetTray(kIconConnected, TipConnected());
      RemovePage(setting_page_);
      AddPage(online_page_, QStringLiteral("查看"));
      if (Settings().Get(&SettingsImage::minimize_on_connect)) HideToTray();
      return;
    case SESSION_DISCONNECTED:
      timer1_.stop();
      SetTray(kIconDisconnected, TipDisconnected());
      RemovePage(online_page_);
      AddPage(setting_page_, QStringLiteral("设置"));
      // The uid is also set to -1 here, whatever source posted the action.
      Settings().SetUid(-1);
      return;
    default:
      return;
  }
}

}  // namespace tolm3::ui
