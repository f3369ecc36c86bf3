#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "core/session.h"
#include "guard/guard_tick.h"
#include "ui/qt_delivery.h"

class QMenu;
class QSystemTrayIcon;
class QTabWidget;

namespace tolm3::ui {

class CLoginPage;
class CSetingPage;
class CNetworkPage;
class COnlinePage;

// Icon ids of the tray and the window, kept as numbers so that the state is testable headless.
inline constexpr int kIconApp = 128;
inline constexpr int kIconConnected = 135;
inline constexpr int kIconDisconnected = 136;

QIcon IconById(int id);

struct MainOptions {
  // Period of timer 1 (heartbeat and guard). TOLM3_TIMER1_MS overrides it for tests and demos.
  int timer1_ms = 60000;
  // Treat the tray as present even without one (tests of minimise-to-tray on headless hosts).
  bool assume_tray = false;
};

// Reads TOLM3_TIMER1_MS (a positive number of milliseconds) over the defaults.
MainOptions MainOptionsFromEnvironment();

// The client's only top-level window: the page sheet, the tray icon and its menu, the session
// controller and timer 1. Ending it logs out an open session.
class CMainDlg final : public QDialog, public SessionReceiver {
  Q_OBJECT
 public:
  explicit CMainDlg(MainOptions options = {});
  ~CMainDlg() override;
  Q_DISABLE_COPY_MOVE(CMainDlg)

  // The session controller. Codes outside 1..5 are ignored.
  void OnSessionAction(int action, const std::string& text) override;

  // What workers and pages use to reach the windows, and the main window's session values.
  const std::shared_ptr<QtSessionDelivery>& delivery() const { return delivery_; }
  const std::shared_ptr<SessionState>& sessionState() const { return state_; }

  // The sheet: adding a page it holds, or removing one it does not hold, does nothing.
  void AddPage(QWidget* page, const QString& caption);
  void RemovePage(QWidget* page);
  void ActivatePage(QWidget* page);
  QWidget* CurrentPage() const;
  QStringList PageNames() const;  // objectNames in tab order

  CLoginPage* loginPage() const { return login_page_; }
  CSetingPage* settingPage() const { return setting_page_; }
  CNetworkPage* networkPage() const { return network_page_; }
  COnlinePage* onlinePage() const { return online_page_; }

  // Tray state as shown (or as it would be shown where no tray exists).
  int trayIconId() const { return tray_icon_id_; }
  QString trayToolTip() const { return tray_tooltip_; }
  bool hasTrayIcon() const { return tray_ != nullptr; }
  bool timer1Active() const { return timer1_.isActive(); }
  int timer1Interval() const { return timer1_.interval(); }

  // Shows the window in its normal state and brings it to the front (tray click, second copy).
  void ShowNormalAndRaise();
  // The tray menu's "关闭客户端": closes through the same confirmation as the close box.
  void RequestClose();
  // The logout exchange on this thread; it posts the disconnected actions itself.
  void Logout();
  // Ends the session before the desktop session ends; the window goes later.
  void OnQueryEndSession();

  // "自助服务" in the tray menu.
  void SetSelfService(std::function<void()> open) { self_service_ = std::move(open); }
  // Runs when the gateway asks for a newer client.
  void SetStartUpdate(std::function<void()> start) { start_update_ = std::move(start); }

 public slots:
  void reject() override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void SetTray(int icon_id, const QString& tooltip);
  void HideToTray();
  bool TrayPresent() const;
  void StartLogin();
  void OnTimer();
  void OnDestroy();

  const MainOptions options_;
  std::shared_ptr<SessionState> state_ = std::make_shared<SessionState>();
  std::shared_ptr<QtSessionDelivery> delivery_ = std::make_shared<QtSessionDelivery>();
  // True while a login worker runs; the worker clears it when it ends.
  std::shared_ptr<std::atomic<bool>> login_running_ = std::make_shared<std::atomic<bool>>(false);

  QTabWidget* sheet_ = nullptr;
  CLoginPage* login_page_ = nullptr;
  COnlinePage* online_page_ = nullptr;
  CSetingPage* setting_page_ = nullptr;
  CNetworkPage* network_page_ = nullptr;

  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  int tray_icon_id_ = kIconApp;
  QString tray_tooltip_;
  QTimer timer1_;
  bool destroyed_ = false;

  GuardParts guard_parts_;
  std::function<void()> self_service_;
  std::function<void()> start_update_;
};

}  // namespace tolm3::ui
