// The main window's session controller driven through the login page against the simulator.

#include <QPlainTextEdit>

#include "gui_fixture.h"
#include "keepalive/notice_listener.h"
#include "platform/text_codec.h"
#include "ui/login_page.h"
#include "ui/message_box.h"
#include "ui/pages.h"

using namespace tolm3;
using namespace tolm3::test;
using tolm3::ui::CMainDlg;
using tolm3::ui::MessageBox;

namespace {

// The setting page belongs to the disconnected state and is replaced by the online page once
// connected.
const QStringList kDisconnectedPages{"loginPage", "networkPage", "settingPage"};
const QStringList kConnectedPages{"loginPage", "networkPage", "onlinePage"};
// A short timer 1 so that heartbeats arrive within the test's waits.
constexpr int kTimerMs = 150;

// Both checks need all five inputs in the same state, so a mixed state fails both; neither is
// simply the negation of the other.
bool InputsEnabled(QWidget* w) {
  return Find(w, "connect")->isEnabled() && Find(w, "username")->isEnabled() &&
         Find(w, "password")->isEnabled() && Find(w, "minutes")->isEnabled() &&
         Find(w, "mbytes")->isEnabled();
}
bool InputsDisabled(QWidget* w) {
  return !Find(w, "connect")->isEnabled() && !Find(w, "username")->isEnabled() &&
         !Find(w, "password")->isEnabled() && !Find(w, "minutes")->isEnabled() &&
         !Find(w, "mbytes")->isEnabled();
}

}  // namespace

class TestSession final : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<GatewaySim> sim_;
  std::unique_ptr<CMainDlg> window_;

  // Waits until the tray icon turns connected, which is when the login worker's result has reached
  // the window.
  void LoginAsStudent() {
    TypeLogin(window_.get(), "student", "123456");
    Click(window_.get(), "connect");
    QTRY_COMPARE(window_->trayIconId(), ui::kIconConnected);
  }

 private slots:
  void initTestCase() { QuietPlatformWarnings(); }

  // Each case gets a new simulator, endpoints pointed at it, and a window whose timer 1 runs at
  // kTimerMs.
  void init() {
    FreshSettings();
    sim_ = std::make_unique<GatewaySim>();
    QVERIFY2(sim_->Start(), sim_->error().c_str());
    PointAt(*sim_);
    ui::MainOptions options;
    options.timer1_ms = kTimerMs;
    window_ = std::make_unique<CMainDlg>(options);
    window_->show();
    MessageBox::TakeShown();
    while (MessageBox::HasQueuedAnswers()) MessageBox::Show(nullptr, {}, {}, MsgIcon::kNone, MsgButtons::kOk);
    MessageBox::TakeShown();
  }

  void cleanup() {
    // The window is destroyed before the simulator, because destroying a connected window logs out
    // through it.
    window_.reset();
    sim_.reset();
    QVERIFY(!MessageBox::HasQueuedAnswers());
  }

  void startsDisconnected() {
    QCOMPARE(window_->windowTitle(), QString("宽带认证客户端"));
    QCOMPARE(window_->trayIconId(), ui::kIconApp);
    QCOMPARE(window_->trayToolTip(), QString("宽带认证计费客户端，未连接。"));
    QCOMPARE(window_->PageNames(), kDisconnectedPages);
    QCOMPARE(window_->CurrentPage(), window_->loginPage());
    QVERIFY(Find(window_.get(), "minutes")->isHidden());
    QVERIFY(Find(window_.get(), "mbytes")->isHidden());
    QVERIFY(!window_->timer1Active());
  }

  // The proxy value the simulator returns at login decides whether timer 1 runs: 1 starts it, 0
  // does not.
  void loginReachesConnectedState_data() {
    QTest::addColumn<int>("proxy");
    QTest::addColumn<bool>("timer");
    QTest::newRow("proxy 1: keep-alive") << 1 << true;
    QTest::newRow("proxy 0: no timer") << 0 << false;
  }
  void loginReachesConnectedState() {
    QFETCH(int, proxy);
    QFETCH(bool, timer);
    QVERIFY(sim_->SetProxy(proxy));
    LoginAsStudent();
    QCOMPARE(window_->trayToolTip(), QString("宽带认证计费客户端，已连接。"));
    QTRY_COMPARE(Status(window_.get()), QString("登录成功"));
    QCOMPARE(window_->PageNames(), kConnectedPages);
    QVERIFY(InputsDisabled(window_.get()));
    QVERIFY(Find(window_.get(), "disconnect")->isEnabled());
    // The uid stored at login must count as an open session.
    QVERIFY(SessionOpen(Settings().Uid()));
    QCOMPARE(window_->sessionState()->proxy.load(), proxy);
    QCOMPARE(window_->timer1Active(), timer);
    QCOMPARE(Settings().Get(&SettingsImage::username), std::string("student"));

    auto logins = sim_->Records("login");
    QCOMPARE(logins.size(), size_t(1));
    QCOMPARE(logins[0].Get("password"), std::string("123456"));
    if (timer) {
      QCOMPARE(window_->timer1Interval(), kTimerMs);
      // Each tick of timer 1 sends the session's uid as a heartbeat.
      QTRY_VERIFY(sim_->Records("heartbeat").size() >= 2);
      QCOMPARE(sim_->Records("heartbeat")[0].GetInt("uid"), static_cast<long long>(Settings().Uid()));
    } else {
      // Three timer periods with no heartbeat recorded show that timer 1 never started.
      QTest::qWait(3 * kTimerMs);
      QVERIFY(sim_->Records("heartbeat").empty());
    }
  }

  // The default options assume no tray, so minimise on connect must leave the window minimised and
  // visible rather than hidden.
  void minimizeOnConnectWithoutTrayKeepsWindowReachable() {
    Settings().Set(&SettingsImage::minimize_on_connect, std::uint8_t{1});
    LoginAsStudent();
    // No tray here: the window is minimised, never hidden where nothing could restore it.
    QTRY_VERIFY(window_->isMinimized());
    QVERIFY(window_->isVisible());
    window_->ShowNormalAndRaise();
    QTRY_VERIFY(!window_->isMinimized());
  }

  void minimiseHidesToTrayAndClickRestores() {
    ui::MainOptions options;
    options.assume_tray = true;
    // Assigning the new window destroys the one created in init.
    window_ = std::make_unique<CMainDlg>(options);
    window_->show();
    window_->showMinimized();
    QTRY_VERIFY(!window_->isVisible());
    window_->ShowNormalAndRaise();  // what a left click on the icon does
    QTRY_VERIFY(window_->isVisible());
    QVERIFY(!window_->isMinimized());
  }

  void refusalShowsItsMessageBox() {
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    TypeLogin(window_.get(), "student", "wrong");
    Click(window_.get(), "connect");
    // The queued Ok is consumed only when the refusal box is shown, so this waits for the box.
    QTRY_VERIFY(!MessageBox::HasQueuedAnswers());
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].caption, QString("登录失败"));
    QVERIFY(!shown[0].text.isEmpty());
    QCOMPARE(window_->trayIconId(), ui::kIconApp);
    QCOMPARE(window_->PageNames(), kDisconnectedPages);
    QVERIFY(InputsEnabled(window_.get()));
    // A refused login leaves the uid at -1.
    QCOMPARE(Settings().Uid(), std::int64_t{-1});
  }

  void logoutReturnsEveryItemToDisconnected() {
    LoginAsStudent();
    Click(window_.get(), "disconnect");
    QTRY_COMPARE(Status(window_.get()), QString("已断开"));
    QCOMPARE(window_->trayIconId(), ui::kIconDisconnected);
    QCOMPARE(window_->trayToolTip(), QString("宽带认证计费客户端，未连接。"));
    QCOMPARE(window_->PageNames(), kDisconnectedPages);
    QVERIFY(InputsEnabled(window_.get()));
    QVERIFY(!window_->timer1Active());
    QCOMPARE(Settings().Uid(), std::int64_t{-1});
    // Exactly one logout request reached the simulator.
    QCOMPARE(sim_->Records("logout").size(), size_t(1));
  }

  void disconnectedTwiceKeepsOnePageEach() {
    // Sending the same action twice must not add the page set twice.
    for (int i = 0; i < 2; ++i) window_->OnSessionAction(SESSION_DISCONNECTED, {});
    QCOMPARE(window_->PageNames(), kDisconnectedPages);
    for (int i = 0; i < 2; ++i) window_->OnSessionAction(SESSION_CONNECTED, {});
    QCOMPARE(window_->PageNames(), kConnectedPages);
    // Codes outside 1..5 change nothing.
    window_->OnSessionAction(0, {});
    window_->OnSessionAction(6, {});
    QCOMPARE(window_->PageNames(), kConnectedPages);
    QCOMPARE(window_->trayIconId(), ui::kIconConnected);
  }

  void secondLoginWhileOneRunsIsIgnored() {
    TypeLogin(window_.get(), "student", "123456");
    // Two requests queued back to back: the second arrives while the first worker runs.
    window_->delivery()->Post(Target::kMainWindow, SESSION_LOGIN);
    window_->delivery()->Post(Target::kMainWindow, SESSION_LOGIN);
    Settings().Set(&SettingsImage::username, std::string("student"));
    Settings().Set(&SettingsImage::password, std::string("123456"));
    QTRY_COMPARE(window_->trayIconId(), ui::kIconConnected);
    QTest::qWait(300);
    const auto logins = sim_->Records("login");
    QByteArray replies;
    // The replies are joined into the failure message, so a second login shows what it received.
    for (const auto& r : logins) replies += QByteArray::fromStdString(r.Get("reply")) + " | ";
    QVERIFY2(logins.size() == 1, replies.constData());
    // Once that login has ended, a new request starts a new exchange.
    Click(window_.get(), "disconnect");
    QTRY_COMPARE(window_->trayIconId(), ui::kIconDisconnected);
    Click(window_.get(), "connect");
    QTRY_COMPARE(window_->trayIconId(), ui::kIconConnected);
    // After the first session ended, the connect button starts a second exchange.
    QCOMPARE(sim_->Records("login").size(), size_t(2));
  }

  void emptyFieldsAreRefusedWithFocus_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    QTest::newRow("no user") << "" << "123456" << "请填写用户名" << "username";
    QTest::newRow("no password") << "student" << "" << "请填写密码" << "password";
  }
  void emptyFieldsAreRefusedWithFocus() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    TypeLogin(window_.get(), user, password);
    Click(window_.get(), "connect");
    // The box is shown during the click itself, so no waiting is needed.
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].text, message);
    QCOMPARE(shown[0].caption, QString("错误"));
    QVERIFY(shown[0].icon == MsgIcon::kError);
    // Focus moves to the field that was empty.
    QCOMPARE(window_->loginPage()->focusWidget()->objectName(), focus);
    QTest::qWait(200);
    QVERIFY(sim_->Records("login").empty());
    // The refusal comes before the fields are copied, so the settings keep an empty user name.
    QVERIFY(Settings().Get(&SettingsImage::username).empty());
  }

  void longCredentialsAreCutToWholeCharacters() {
    Find<QLineEdit>(window_.get(), "minutes")->setText("30");
    // Seventy Latin letters and forty two-byte characters, both longer than the stored fields.
    TypeLogin(window_.get(), QString(70, QChar('u')), QString(40, QChar(0x5BC6)));  // 密 x 40
    MessageBox::SetNextAnswer(MsgAnswer::kOk);  // the simulator refuses the unknown user
    Click(window_.get(), "connect");
    QCOMPARE(Settings().Get(&SettingsImage::username), std::string(63, 'u'));
    const std::string password = Settings().Get(&SettingsImage::password);
    // GBK takes two bytes for each of these characters, so the cut stops at 62 bytes (31
    // characters) rather than splitting the 32nd.
    QCOMPARE(password.size(), size_t(62));  // 31 two-byte characters, never half of one
    QCOMPARE(QString::fromStdString(GbkToUtf8(password)), QString(31, QChar(0x5BC6)));
    QCOMPARE(Settings().Get(&SettingsImage::minutes), 30);
    QTRY_VERIFY(!MessageBox::HasQueuedAnswers());
    const auto logins = sim_->Records("login");
    QCOMPARE(logins.size(), size_t(1));
    QCOMPARE(logins[0].Get("username"), std::string(63, 'u'));
  }

  void noticesOpenPopupsAndNumberZeroDisconnects() {
    std::unique_ptr<NoticeListener> listener;
    {
      auto window = std::move(window_);
      // Port 0 lets the listener take any free port, known only once port() turns non-zero.
      listener = std::make_unique<NoticeListener>(window->delivery(), Settings(), 0);
      listener->Start();
      QTRY_VERIFY(listener->port() != 0);
      window_ = std::move(window);
    }
    LoginAsStudent();
    // Notices numbered 1 and 2 each open a popup and leave the session as it was.
    QVERIFY(sim_->SendNotice("1&first", listener->port()));
    QTRY_COMPARE(OpenPopups().size(), 1);
    QCOMPARE(window_->trayIconId(), ui::kIconConnected);
    QVERIFY(sim_->SendNotice("2&second", listener->port()));
    QTRY_COMPARE(OpenPopups().size(), 2);

    // Number 0 still opens a popup with its text, and also ends the session: icon, pages, status,
    // uid and timer all go back to disconnected.
    QVERIFY(sim_->SendNotice("0&gone", listener->port()));
    QTRY_COMPARE(OpenPopups().size(), 3);
    QCOMPARE(window_->trayIconId(), ui::kIconDisconnected);
    QCOMPARE(window_->PageNames(), kDisconnectedPages);
    QCOMPARE(Status(window_.get()), QString("已断开"));
    QCOMPARE(Settings().Uid(), std::int64_t{-1});
    QVERIFY(!window_->timer1Active());
    QStringList texts;
    for (auto* popup : OpenPopups()) texts << Find<QPlainTextEdit>(popup, "noticeText")->toPlainText();
    QVERIFY(texts.contains("gone"));
    // The window goes first, so the listener's sends are dropped before it is joined.
    window_.reset();
    listener.reset();
  }

  void closingWhileConnectedAsksAndCancelKeepsSession() {
    LoginAsStudent();
    QSignalSpy finished(window_.get(), &QDialog::finished);
    MessageBox::SetNextAnswer(MsgAnswer::kCancel);
    // RequestClose asks first; Cancel leaves the window open and the session running, and no
    // logout is sent.
    window_->RequestClose();
    QTRY_VERIFY(!MessageBox::HasQueuedAnswers());
    auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].text, QString("关闭客户端将导致网络断开，是否要关闭？"));
    QCOMPARE(shown[0].caption, QString("退出确认"));
    QVERIFY(shown[0].buttons == MsgButtons::kOkCancel);
    QCOMPARE(finished.count(), 0);
    QVERIFY(window_->isVisible());
    QCOMPARE(window_->trayIconId(), ui::kIconConnected);
    QVERIFY(SessionOpen(Settings().Uid()));
    QVERIFY(sim_->Records("logout").empty());

    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    // With Ok queued, close() goes through and the dialog emits finished once.
    window_->close();
    QCOMPARE(finished.count(), 1);
    // Destroying the window logs the open session out.
    window_.reset();
    // The logout is counted right after the destructor returns, so it has already reached the
    // simulator by then.
    QCOMPARE(sim_->Records("logout").size(), size_t(1));
    QCOMPARE(Settings().Uid(), std::int64_t{-1});
  }

  // With no session, closing shows no box, and even after a wait no logout reaches the simulator.
  void closingWhileDisconnectedNeitherAsksNorLogsOut() {
    QSignalSpy finished(window_.get(), &QDialog::finished);
    window_->close();
    QCOMPARE(finished.count(), 1);
    QVERIFY(MessageBox::TakeShown().empty());
    window_.reset();
    QTest::qWait(200);
    QVERIFY(sim_->Records("logout").empty());
  }
};

QTEST_MAIN(TestSession)
#include "session_test.moc"
