#pragma once

// Shared helpers of the GUI tests: a fresh settings record and the simulator per test, widget
// look-ups by objectName, and the open notice popups.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "core/endpoints.h"
#include "core/settings_record.h"
#include "support/gateway_sim.h"
#include "ui/main_dlg.h"
#include "ui/notice_dlg.h"

namespace tolm3::test {

inline void FreshSettings(const std::string& server = "127.0.0.1") {
  Settings().Replace(SettingsImage{});
  Settings().Set(&SettingsImage::server, server);
  Settings().SetUid(-1);
}

inline void PointAt(const GatewaySim& sim) {
  ActiveEndpoints().login = sim.login_port();
  ActiveEndpoints().heartbeat = sim.heartbeat_port();
  ActiveEndpoints().web = sim.web_port();
  ActiveEndpoints().http = sim.http_port();
}

template <typename T = QWidget>
T* Find(QWidget* root, const char* name) {
  T* widget = root->findChild<T*>(QString::fromLatin1(name));
  if (!widget) qFatal("no widget named %s", name);
  return widget;
}

inline QString Status(QWidget* window) { return Find<QLabel>(window, "status")->text(); }

inline void TypeLogin(QWidget* window, const QString& user, const QString& password) {
  Find<QLineEdit>(window, "username")->setText(user);
  Find<QLineEdit>(window, "password")->setText(password);
}

inline void Click(QWidget* window, const char* button) {
  QTest::mouseClick(Find<QPushButton>(window, button), Qt::LeftButton);
}

inline QList<ui::CNoticeDlg*> OpenPopups() {
  QList<ui::CNoticeDlg*> popups;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* popup = qobject_cast<ui::CNoticeDlg*>(w); popup && popup->isVisible()) popups << popup;
  }
  return popups;
}

}  // namespace tolm3::test

namespace tolm3::test {

// The offscreen platform warns on every frame of a fade; keep the test logs readable.
inline void QuietPlatformWarnings() {
  static QtMessageHandler previous = nullptr;
  previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                       const QString& message) {
    if (message.contains(QLatin1String("This plugin does not support"))) return;
    if (previous) previous(type, context, message);
  });
}

}  // namespace tolm3::test
