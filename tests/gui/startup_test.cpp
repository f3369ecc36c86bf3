// The start-up sequence around a real main window: first run, saved server, failed network
// inspections (one in a network namespace without a default route), no server at all, and the
// automatic login against the simulator with the password from the real secret store.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>

#include "gui_fixture.h"
#include "netinfo/adapter_inspection.h"
#include "netinfo/hardware_address.h"
#include "install/self_install.h"
#include "platform/process_run.h"
#include "platform/secret_store.h"
#include "support/temp_dir.h"
#include "ui/login_page.h"
#include "ui/message_box.h"
#include "ui/pages.h"
#include "ui/startup.h"

using namespace tolm3;
using namespace tolm3::test;
using tolm3::ui::MessageBox;

namespace {

// Returns the first executable found among the usual places, or an empty string, which the
// namespace test reports as a failure.
std::string IpProgram() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

}  // namespace

class TestStartup final : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> dir_;
  // The real secret store for this platform; cleanup removes the test's entry so a saved password
  // never carries over into the next test.
  std::unique_ptr<SecretStore> secrets_ = MakeSecretStore();
  std::unique_ptr<ui::CMainDlg> window_;
  ui::StartupParts parts_;
  // Returned by the inspection stub, so a test can set a failure code before Start.
  int inspection_result_ = 0;
  // Counts calls of the callback handed to FinishStartup; every start-up test expects exactly one.
  int listeners_ = 0;
  int conflict_checks_ = 0;

  // A settings file as an earlier run would have left it.
  void SaveFile(const std::function<void(SettingsImage&)>& fill) {
    // Starts from a zeroed image and goes through the normal save path with the real storage
    // parts, including the secret store.
    SettingsRecord record;
    SettingsImage image{};
    fill(image);
    record.Replace(image);
    SaveSettings(record, parts_.storage);
    QVERIFY(std::filesystem::exists(parts_.storage.path));
  }

  // Follows the real order: PrepareStartup runs before the window exists, and its result is passed
  // on to FinishStartup.
  void Start() {
    // The record is all zero before a start.
    Settings().Replace(SettingsImage{});
    const int inspection = ui::PrepareStartup(parts_);
    window_ = std::make_unique<ui::CMainDlg>();
    ui::FinishStartup(*window_, inspection, parts_, [this] { ++listeners_; });
    window_->show();
  }

 private slots:
  void initTestCase() { QuietPlatformWarnings(); }

  void init() {
    dir_ = std::make_unique<TempDir>();
    std::filesystem::create_directories(*dir_ / "desktop");
    parts_ = {};
    // The settings file path also serves as the name of the secret-store entry.
    parts_.storage = SettingsStorage{*dir_ / "cache/auth.dat", secrets_.get(), *dir_ / "cache/auth.dat"};
    parts_.default_server = "127.0.0.1";
    const InstallPlaces places{TOLM3_CLIENT_BINARY, {}, *dir_ / "install", *dir_ / "desktop"};
    parts_.self_install = [places](SessionDelivery& delivery) { SelfInstall(delivery, places); };
    inspection_result_ = 0;
    // Writes a fixed ip and mac and then returns inspection_result_; the first-start test shows
    // that the mac in the record afterwards comes from the hardware-address lookup, not from here.
    parts_.inspect_adapter = [this](SettingsRecord& record) {
      record.Set(&SettingsImage::ip, "127.0.0.2");
      record.Set(&SettingsImage::mac, "02:00:00:00:00:09");  // the current address
      return inspection_result_;
    };
    // Reports a fixed address with index 2 and result 0.
    parts_.lookup_hardware_address = [](std::string& text, std::int32_t& index) {
      text = "02:00:00:00:00:01";
      index = 2;
      return 0;
    };
    parts_.check_conflicts = [this](SessionDelivery&) { ++conflict_checks_; };
    listeners_ = 0;
    conflict_checks_ = 0;
    MessageBox::TakeShown();
  }

  void cleanup() {
    // The window is destroyed before the secret is removed and the queue is checked; in the
    // automatic-login test this is what logs the session out.
    window_.reset();
    secrets_->Remove(parts_.storage.secret_entry);
    QVERIFY(!MessageBox::HasQueuedAnswers());
    MessageBox::TakeShown();
  }

  // With no settings file the start counts as a first run: it installs, shows one notice and takes
  // the built-in 127.0.0.1.
  void firstStartInstallsAndUsesTheBuiltInServer() {
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    Start();
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("已在桌面创建“校园网宽带认证客户端”快捷方式"));
    QCOMPARE(shown[0].caption, QString());
    QCOMPARE(shown[0].buttons, MsgButtons::kOk);
    QVERIFY(std::filesystem::exists(*dir_ / "desktop/校园网宽带认证客户端.desktop"));
    QVERIFY(std::filesystem::exists(*dir_ / "install/tolm3"));

    QCOMPARE(Settings().Get(&SettingsImage::server), std::string("127.0.0.1"));
    // A uid of -1 means no session is open after start-up.
    QCOMPARE(Settings().Uid(), std::int64_t{-1});
    QCOMPARE(Settings().Get(&SettingsImage::ip), std::string("127.0.0.2"));
    QCOMPARE(Settings().Get(&SettingsImage::mac), std::string("02:00:00:00:00:01"));
    QCOMPARE(window_->windowTitle(), QString("宽带认证客户端"));
    QCOMPARE(window_->PageNames(), (QStringList{"loginPage", "networkPage", "settingPage"}));
    QCOMPARE(window_->CurrentPage(), static_cast<QWidget*>(window_->loginPage()));
    QCOMPARE(listeners_, 1);
    QCOMPARE(conflict_checks_, 1);
    // No user name, no password: nothing to log in with.
    QTest::qWait(200);
    QCOMPARE(window_->trayIconId(), ui::kIconApp);
  }

  void savedServerStaysAndTheOldSessionIsForgotten() {
    SaveFile([](SettingsImage& image) {
      SetText(image.username, "student");
      SetText(image.server, "127.0.0.5");
      SetText(image.gateway, "10.0.0.1");
      SetText(image.dns2, "10.0.0.53");
      image.uid = 4711;  // saved during a session
    });
    Start();
    QVERIFY(MessageBox::TakeShown().empty());
    // Because a settings file exists, nothing is installed and no notice is shown.
    QVERIFY(!std::filesystem::exists(*dir_ / "install"));
    QCOMPARE(Settings().Get(&SettingsImage::server), std::string("127.0.0.5"));
    // The saved uid 4711 is dropped, so a session from an earlier run is never treated as open.
    QCOMPARE(Settings().Uid(), std::int64_t{-1});
    // The network texts are this run's, not the file's.
    QCOMPARE(Settings().Get(&SettingsImage::gateway), std::string());
    QCOMPARE(Settings().Get(&SettingsImage::dns2), std::string());
    QCOMPARE(Find<QLineEdit>(window_.get(), "username")->text(), QString("student"));
    // The server box lives on the settings page, which loads its values when brought forward.
    window_->ActivatePage(window_->settingPage());
    QCOMPARE(Find<QLineEdit>(window_.get(), "server")->text(), QString("127.0.0.5"));
  }

  void failedInspectionsAreReported_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("front");
    // Only the no-default-route failure gets its own message and brings the network page forward;
    // the other codes keep the login page in front.
    QTest::newRow("no default route") << -1 << "检测网络失败：找不到默认路由。" << "networkPage";
    QTest::newRow("adapter list unreadable") << -4 << "检测网络失败" << "loginPage";
    QTest::newRow("dns unreadable") << -7 << "检测网络失败" << "loginPage";
  }
  void failedInspectionsAreReported() {
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(QString, front);
    // A saved file keeps this from being a first run, so the error is the only box shown.
    SaveFile([](SettingsImage& image) { SetText(image.username, "student"); });
    inspection_result_ = result;
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    Start();
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, message);
    QCOMPARE(shown[0].caption, QString("错误"));
    QCOMPARE(shown[0].icon, MsgIcon::kError);
    QCOMPARE(window_->CurrentPage()->objectName(), front);
    QCOMPARE(listeners_, 1);
  }

  void noDefaultRouteInANamespace() {
    // Without root the test fails unless skipping is allowed explicitly, so a missing privilege
    // never passes unnoticed.
    if (::geteuid() != 0) {
      if (std::getenv("TOLM3_ALLOW_SKIP_ROOT_TESTS")) QSKIP("needs root to build a network namespace");
      QFAIL("needs root to build a network namespace (set TOLM3_ALLOW_SKIP_ROOT_TESTS to skip)");
    }
    const std::string ip = IpProgram();
    QVERIFY2(!ip.empty(), "the ip program is missing");
    SaveFile([](SettingsImage& image) { SetText(image.username, "student"); });
    // The real inspection and lookup replace the stubs, so the failure must come from the
    // namespace itself.
    parts_.inspect_adapter = [](SettingsRecord& record) { return InspectAdapter(record); };
    parts_.lookup_hardware_address = [](std::string& text, std::int32_t& index) {
      return LookupHardwareAddress(text, index);
    };

    // Only this thread moves: a namespace with a route, but none by default.
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    QVERIFY(home >= 0);
    QVERIFY(::unshare(CLONE_NEWNET) == 0);
    using namespace std::chrono_literals;
    RunProgram(ip, {"ip", "link", "set", "lo", "up"}, {}, 10s);
    const ProcessResult route = RunProgram(ip, {"ip", "route", "add", "10.9.0.0/16", "dev", "lo"}, {}, 10s);
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    Settings().Replace(SettingsImage{});
    const int inspection = ui::PrepareStartup(parts_);
    // The thread returns to its own namespace before any assertion, so a failing check cannot
    // leave the rest of the run inside the namespace.
    const bool back = ::setns(home, CLONE_NEWNET) == 0;
    ::close(home);
    QVERIFY(back);
    // On failure the output of the ip program becomes the message.
    QVERIFY2(route.exit_code == 0, route.output.c_str());
    QCOMPARE(inspection, -1);

    window_ = std::make_unique<ui::CMainDlg>();
    ui::FinishStartup(*window_, inspection, parts_, [this] { ++listeners_; });
    window_->show();
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("检测网络失败：找不到默认路由。"));
    QCOMPARE(shown[0].caption, QString("错误"));
    QCOMPARE(window_->CurrentPage(), static_cast<QWidget*>(window_->networkPage()));
    QCOMPARE(Find<QLabel>(window_.get(), "ip")->text(), QString());
    QCOMPARE(Settings().Get(&SettingsImage::mac), std::string());
  }

  void noServerAnywhereAsksForOne_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
  }
  void noServerAnywhereAsksForOne() {
    QFETCH(bool, yes);
    // With no built-in server and none in the file there is nothing to connect to, so the start
    // asks.
    parts_.default_server.clear();
    SaveFile([](SettingsImage& image) {
      SetText(image.username, "student");
      image.auto_connect = 1;
    });
    MessageBox::SetNextAnswer(yes ? MsgAnswer::kYes : MsgAnswer::kNo);
    Start();
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("您尚未设置认证地址，要现在设置吗？"));
    QCOMPARE(shown[0].caption, QString("设置"));
    QCOMPARE(shown[0].buttons, MsgButtons::kYesNo);
    // Yes brings the settings page forward and No keeps the login page, while the listener
    // callback still runs exactly once.
    QCOMPARE(window_->CurrentPage(),
             yes ? static_cast<QWidget*>(window_->settingPage()) : static_cast<QWidget*>(window_->loginPage()));
    QCOMPARE(listeners_, 1);
  }

  void automaticLoginWithTheSavedPassword() {
    GatewaySim sim;
    QVERIFY2(sim.Start(), sim.error().c_str());
    PointAt(sim);
    SaveFile([&](SettingsImage& image) {
      SetText(image.username, "student");
      // Saved with save_password set, so Start must read the password back through the real secret
      // store to fill the box.
      SetText(image.password, "123456");
      SetText(image.server, sim.host());
      image.save_password = 1;
      image.auto_connect = 1;
    });
    Start();
    QVERIFY(MessageBox::TakeShown().empty());
    QCOMPARE(Find<QLineEdit>(window_.get(), "password")->text(), QString("123456"));
    // Queued, not yet begun: the login waits for the event loop.
    QCOMPARE(window_->trayIconId(), ui::kIconApp);
    // The login runs from the event loop, so this waits up to ten seconds for the connected icon.
    QTRY_COMPARE_WITH_TIMEOUT(window_->trayIconId(), ui::kIconConnected, 10000);
    const auto logins = sim.Records("login");
    QCOMPARE(logins.size(), size_t{1});
    QCOMPARE(logins[0].Get("username"), std::string("student"));
    QCOMPARE(logins[0].Get("password"), std::string("123456"));
    window_.reset();  // logs out
    // Waits for the logout request that destroying the window sends to the simulator.
    QCOMPARE(sim.WaitForRecords("logout", 1).size(), size_t{1});
  }
};

QTEST_MAIN(TestStartup)
#include "startup_test.moc"
