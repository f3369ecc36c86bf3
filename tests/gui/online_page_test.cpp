// The online page and its embedded view against the simulator, and the self-service address.

#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>

#include "gui_fixture.h"
#include "support/loopback.h"
#include "ui/html_ctrl.h"
#include "ui/message_box.h"
#include "ui/pages.h"

using namespace tolm3;
using namespace tolm3::test;

namespace {

// Keeps the simulator's web records whose path contains the given text; it is a substring match,
// so "user_info1.php" matches any query on that page.
std::vector<SimRecord> WebRecords(GatewaySim& sim, const std::string& path) {
  std::vector<SimRecord> found;
  for (const SimRecord& r : sim.Records("web")) {
    if (r.Get("path").find(path) != std::string::npos) found.push_back(r);
  }
  return found;
}

}  // namespace

// Each case runs a fresh simulator and a fresh page pointed at it; the page's clock and the URL
// opener are replaced so that addresses are predictable and nothing leaves the test.
class TestOnlinePage final : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<GatewaySim> sim_;
  std::unique_ptr<ui::COnlinePage> page_;
  // Fed to the page through SetClock; its value appears as the r parameter of the address the page
  // loads.
  std::int64_t clock_ = 1700000000;
  std::vector<QUrl> opened_;

  ui::CHtmlCtrl* View() { return page_->view(); }

  // The spy counts only signals emitted after it is created, so this must be called before the
  // awaited load finishes, or it times out.
  void WaitLoaded(int count = 1) {
    QSignalSpy spy(View(), &ui::CHtmlCtrl::loadFinished);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), count, 10000);
  }

 private slots:
  void initTestCase() {
    QuietPlatformWarnings();
    // Set once for the run; every address the page would open outside goes into opened_ instead.
    ui::SetUrlOpener([this](const QUrl& url) { opened_.push_back(url); });
  }

  void init() {
    FreshSettings("127.0.0.1");
    sim_ = std::make_unique<GatewaySim>();
    QVERIFY2(sim_->Start(), sim_->error().c_str());
    // Redirects the client's endpoints to the simulator's ports for this case.
    PointAt(*sim_);
    opened_.clear();
    page_ = std::make_unique<ui::COnlinePage>();
    page_->SetClock([this] { return clock_; });
  }

  void cleanup() {
    // The page goes before the simulator it may still be talking to; the environment key is
    // removed so no case inherits another's.
    page_.reset();
    sim_.reset();
    ::unsetenv("TOLM3_SELF_SERVICE_KEY");
  }

  // With the uid at -1 the page sends nothing and shows its not-connected text.
  void withoutASessionNothingLoads() {
    page_->show();
    QTest::qWait(200);
    QVERIFY(sim_->Records("web").empty());
    QCOMPARE(View()->toPlainText(), QString("未连接"));
  }

  void eachSelectionLoadsTheCurrentAddress() {
    Settings().SetUid(4321);
    QSignalSpy loads(View(), &ui::CHtmlCtrl::loadFinished);
    page_->show();
    // show() returns while the load is still under way; the page arrives through loadFinished.
    QVERIFY(View()->loading());  // returns at once; the page arrives later
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, 10000);
    QCOMPARE(loads.at(0).at(0).toBool(), true);
    QVERIFY(View()->toPlainText().contains("uid=4321"));
    // The image came with the page, over HTTP, and the view shows it.
    QCOMPARE(WebRecords(*sim_, "/images/online.png").size(), size_t{1});
    // The image must also be held in the view's document as a resource, not only requested.
    QVERIFY(!View()->document()->resource(QTextDocument::ImageResource, QUrl("/images/online.png")).isNull());

    // Advancing the clock gives the second load a different r, so the two requests can be told
    // apart.
    ++clock_;
    page_->hide();
    page_->show();
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 2, 10000);
    const auto pages = WebRecords(*sim_, "user_info1.php");
    QCOMPARE(pages.size(), size_t{2});
    QCOMPARE(pages[0].Get("uid"), std::string("4321"));
    QCOMPARE(pages[0].Get("r"), std::to_string(clock_ - 1));
    QCOMPARE(pages[1].Get("r"), std::to_string(clock_));
    // The query begins with the uid and then the separator, for example "uid=4321&r=...".
    QCOMPARE(pages[0].Get("query").substr(0, 9), std::string("uid=4321&"));
    QCOMPARE(View()->currentAddress().toString(),
             QString::fromStdString(ui::OnlineInfoAddress("127.0.0.1", 4321, clock_, sim_->http_port())));
  }

  // Port 80 is left out of the address and any other port is written after the host; r wraps as a
  // signed 32-bit value, so 4294967295 becomes -1.
  void addressTable() {
    QCOMPARE(ui::OnlineInfoAddress("10.0.0.1", 12, 1700000000, 80),
             std::string("http://10.0.0.1/user_info1.php?uid=12&r=1700000000"));
    QCOMPARE(ui::OnlineInfoAddress("10.0.0.1", 0, 1700000000, 8080),
             std::string("http://10.0.0.1:8080/user_info1.php?uid=0&r=1700000000"));
    // r is a signed 32-bit number.
    QCOMPARE(ui::OnlineInfoAddress("10.0.0.1", 5, 4294967295LL, 80),
             std::string("http://10.0.0.1/user_info1.php?uid=5&r=-1"));
  }

  // The rows differ only in letter case, so the app scheme is recognised regardless of case.
  void appAddressesAreRefusedInAnyCase_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("lower") << "app:refresh";
    QTest::newRow("upper") << "APP:REFRESH";
    QTest::newRow("mixed") << "aPp:logout";
  }
  void appAddressesAreRefusedInAnyCase() {
    QFETCH(QString, address);
    Settings().SetUid(77);
    page_->show();
    WaitLoaded();
    const QUrl before = View()->currentAddress();
    const QString text = View()->toPlainText();
    const size_t requests = sim_->Records("web").size();

    QSignalSpy refused(View(), &ui::CHtmlCtrl::navigationRefused);
    // As a click on a link in the page, and as a direct navigation.
    emit View()->anchorClicked(QUrl(address));
    QVERIFY(!View()->Navigate2(address));
    // Each of the two attempts emits one refusal.
    QCOMPARE(refused.count(), 2);
    QVERIFY(!View()->loading());
    // Time for any late request to reach the simulator before the counts are compared.
    QTest::qWait(200);
    QCOMPARE(View()->currentAddress(), before);
    QCOMPARE(View()->toPlainText(), text);
    QCOMPARE(sim_->Records("web").size(), requests);
  }

  void otherLinksAreFollowedInsideTheView() {
    Settings().SetUid(77);
    page_->show();
    WaitLoaded();
    QSignalSpy loads(View(), &ui::CHtmlCtrl::loadFinished);
    // A relative link is resolved against the loaded page and loaded in the view itself; opened_
    // stays empty, so nothing was handed to the outside opener.
    emit View()->anchorClicked(QUrl("/help.html"));
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, 10000);
    QCOMPARE(View()->toPlainText(), QString("help page"));
    QCOMPARE(View()->currentAddress().path(), QString("/help.html"));
    QCOMPARE(WebRecords(*sim_, "/help.html").size(), size_t{1});
    QVERIFY(opened_.empty());
  }

  void unreachableGatewayLeavesAPlainMessage() {
    // The HTTP endpoint is moved to the port from ClosedLoopbackPort, so the load fails with
    // loadFinished(false) and the view shows a plain text beginning with its error message.
    ActiveEndpoints().http = ClosedLoopbackPort();
    Settings().SetUid(5);
    QSignalSpy loads(View(), &ui::CHtmlCtrl::loadFinished);
    page_->show();
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, 10000);
    QCOMPARE(loads.at(0).at(0).toBool(), false);
    QVERIFY(View()->toPlainText().startsWith("无法打开页面"));
  }

  void aSilentGatewayDoesNotFreezeTheWindow() {
    // The simulator holds its next web reply, so the view waits until the short timeouts set below
    // expire.
    QVERIFY(sim_->PushWebReply("", 200, "hang"));
    View()->SetTimeouts(500, 800);
    Settings().SetUid(5);
    QSignalSpy loads(View(), &ui::CHtmlCtrl::loadFinished);
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    page_->show();
    // Ten ticks of a 10 ms timer while the load is still pending show that the event loop keeps
    // running during the wait.
    QTRY_VERIFY(ticks >= 10);
    QCOMPARE(loads.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, 5000);
    QCOMPARE(loads.at(0).at(0).toBool(), false);
  }

  // The name is put into the address exactly as typed, space and ampersand included, and an empty
  // password leaves user_password with no value.
  void selfServiceAddressTable_data() {
    QTest::addColumn<QByteArray>("username");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("tail");
    QTest::newRow("no password") << QByteArray("student") << QByteArray("")
                                 << QByteArray("&user_login_name=student&user_password=");
    QTest::newRow("name as typed") << QByteArray("a b&c") << QByteArray("")
                                   << QByteArray("&user_login_name=a b&c&user_password=");
  }
  void selfServiceAddressTable() {
    QFETCH(QByteArray, username);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, tail);
    SettingsImage image{};
    SetText(image.server, "10.0.0.1");
    SetText(image.username, username.toStdString());
    SetText(image.password, password.toStdString());
    // The address is built from the image's server, name and password with the given key and web
    // port; only the tail differs between the rows.
    const std::string address = ui::SelfServiceAddress(image, "9!p@d4", 8800);
    QCOMPARE(QByteArray::fromStdString(address),
             "http://10.0.0.1:8800/services1.php?checkid=4072" + tail);
  }

  // Without the variable the built-in key is used; a value from the environment replaces it, but
  // one containing a space is ignored and the built-in key comes back.
  void selfServiceKeyIsASetting() {
    QCOMPARE(SelfServiceKey(), std::string("9!p@d4"));
    ::setenv("TOLM3_SELF_SERVICE_KEY", "k3y#77", 1);
    QCOMPARE(SelfServiceKey(), std::string("k3y#77"));
    ::setenv("TOLM3_SELF_SERVICE_KEY", "has space", 1);
    QCOMPARE(SelfServiceKey(), std::string("9!p@d4"));
  }

  void selfServiceButtonOpensWhatTheGatewayDecodes_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("built-in key") << "";
    QTest::newRow("key from the environment") << "k3y#77";
  }
  void selfServiceButtonOpensWhatTheGatewayDecodes() {
    QFETCH(QString, key);
    if (!key.isEmpty()) {
      ::setenv("TOLM3_SELF_SERVICE_KEY", key.toLatin1().constData(), 1);
      // The simulator is given the same key so that it can decode the checkid built with it.
      QVERIFY(sim_->Command(R"({"cmd":"set","self_service_key":")" + key.toStdString() + R"("})"));
    }
    Settings().Set(&SettingsImage::username, "student");
    Settings().Set(&SettingsImage::password, "pa ss&wd");
    ActiveEndpoints().web = sim_->web_port();
    page_->show();  // no session: the button works all the same
    Click(page_.get(), "selfService");
    // The button hands exactly one address to the opener, pointed at the web port.
    QCOMPARE(opened_.size(), size_t{1});
    const QUrl url = opened_[0];
    QCOMPARE(url.port(), int(sim_->web_port()));
    QCOMPARE(url.path(), QString("/services1.php"));

    // Fetch what the browser would, and let the gateway decode it.
    QSignalSpy loads(View(), &ui::CHtmlCtrl::loadFinished);
    // Fetched fully encoded, as a browser would send it, so the simulator decodes the same bytes.
    QVERIFY(View()->Navigate2(url.toString(QUrl::FullyEncoded)));
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, 10000);
    const auto records = WebRecords(*sim_, "services1.php");
    QCOMPARE(records.size(), size_t{1});
    QCOMPARE(records[0].Get("checkid_ok"), std::string("1"));
    QCOMPARE(records[0].Get("user_login_name"), std::string("student"));
    // The password with a space and an ampersand comes through the encoding and the simulator's
    // decoding unchanged.
    QCOMPARE(records[0].Get("user_password"), std::string("pa ss&wd"));
  }
};

QTEST_MAIN(TestOnlinePage)
#include "online_page_test.moc"
