#include "ui/client_app.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "core/endpoints.h"
#include "core/settings_record.h"
#include "keepalive/notice_listener.h"
#include "tolm3/build_settings.h"
#include "ui/main_dlg.h"
#include "ui/single_instance.h"
#include "ui/startup.h"

namespace tolm3::ui {
namespace {

int g_quit_pipe[2] = {-1, -1};

// SIGTERM and SIGHUP (the desktop session ending) quit the event loop, so that the window is
// destroyed normally and an open session is logged out.
void OnQuitSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(g_quit_pipe[1], &byte, 1);
}

void WatchQuitSignals(QApplication& app) {
  if (::pipe(g_quit_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_quit_pipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

int CClientApp::Run(int argc, char** argv) {
  ApplyEndpointOverrides(std::getenv("TOLM3_TEST_PORTS"));

  // Before any window exists: a second copy must end without one.
  SingleInstance instance;
  if (!instance.TryBecomeFirst()) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tolm3"));
  // Notice popups are windows too; only the main window's end ends the client.
  QApplication::setQuitOnLastWindowClosed(false);
  WatchQuitSignals(app);
  instance.Listen();

  const StartupParts startup = DefaultStartupParts();
  const int inspection = PrepareStartup(startup);

  // Declared before the window so that it stops after the window has gone: its pending
  // sends are dropped then, and its thread can be joined without waiting on this thread.
  std::unique_ptr<NoticeListener> listener;
  CMainDlg window(MainOptionsFromEnvironment());
  QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                   &CMainDlg::ShowNormalAndRaise);
  QObject::connect(&window, &QDialog::finished, &app, &QApplication::quit);
  FinishStartup(window, inspection, startup, [&] {
    listener = std::make_unique<NoticeListener>(window.delivery());
    listener->Start();
  });
  window.show();
  return app.exec();
}

}  // namespace tolm3::ui
