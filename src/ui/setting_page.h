#pragma once

#include <QWidget>
#include <string>

#include "core/settings_record.h"
#include "install/autostart.h"
#include "install/self_install.h"
#include "install/server_discovery.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tolm3::ui {

// Where the settings page saves, registers auto-start, installs and searches; tests point
// each part at a temporary directory or the simulator.
struct SettingPageParts {
  SettingsStorage storage = DefaultSettingsStorage();
  std::string default_server;  // empty: the built-in server
  AutoStartPlaces autostart = DefaultAutoStartPlaces();
  InstallPlaces install = DefaultInstallPlaces();
  DiscoveryProbe probe = DefaultDiscoveryProbe();
};

// The "设置" page: the option flags and the server address of the settings record, saved on
// request; auto-start switched at the click; defaults restored; the version shown; and the
// buttons of the server search and the desktop launcher. Present only while no session is
// open, and it refuses to save, restore or search when the record says one is.
class CSetingPage final : public QWidget {
  Q_OBJECT
 public:
  explicit CSetingPage(QWidget* parent = nullptr);
  Q_DISABLE_COPY_MOVE(CSetingPage)

  void SetParts(SettingPageParts parts) { parts_ = std::move(parts); }

  // Loads the controls from the record; runs each time the page is shown.
  void OnSetActive();
  void OnSaveSettings();
  void OnRestoreDefaults();
  void OnStartWithSystem();
  void OnAutoConnect();
  void OnSearchServer();
  void OnCreateDesktopIcon();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool RefuseWhileConnected();

  SettingPageParts parts_;
  QCheckBox* save_password_ = nullptr;
  QCheckBox* auto_connect_ = nullptr;
  QCheckBox* start_with_system_ = nullptr;
  QCheckBox* drop_ = nullptr;
  QCheckBox* minimize_on_connect_ = nullptr;
  QLineEdit* server_ = nullptr;
  QLabel* server_v6_label_ = nullptr;
  QLineEdit* server_v6_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* version_ = nullptr;
};

}  // namespace tolm3::ui
