// The network page on its own: the eight texts, the lease refresh and the diagnosis, with the
// slow parts held by the test to show that the window keeps running meanwhile.

#include <QFile>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <semaphore>
#include <sstream>

#include "gui_fixture.h"
#include "support/temp_dir.h"
#include "ui/message_box.h"
#include "ui/pages.h"

using namespace tolm3;
using namespace tolm3::test;
using tolm3::ui::MessageBox;

namespace {

// Returns the text of the label with this objectName; Find stops the whole run through qFatal when
// no child has that name, so a renamed label fails loudly instead of comparing against an empty
// text.
QString Text(QWidget* page, const char* name) { return Find<QLabel>(page, name)->text(); }

// Writes all eight network fields in one Update on the shared settings record; dns2 is left empty
// so the first-showing test can check an empty label, and the gateway is a parameter so cases can
// vary it.
void FillNetwork(const char* ip, const char* gateway) {
  Settings().Update([&](SettingsImage& image) {
    SetText(image.adapter_description, "Intel(R) Ethernet Connection");
    SetText(image.ip, ip);
    SetText(image.mask, "255.255.255.0");
    SetText(image.gateway, gateway);
    SetText(image.dns1, "127.0.0.53");
    SetText(image.dns2, "");
    SetText(image.dhcp_server, "127.0.0.67");
    SetText(image.mac, "00:1a:2b:3c:4d:5e");
  });
}

// Reads the whole file into a string; a missing report gives an empty string, which the prefix
// check on the report then rejects.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts the turns of the event loop while a worker is held.
struct Heartbeat {
  QTimer timer;
  int ticks = 0;
  // Counts a tick every 10 ms, but only while this thread's event loop runs, so reaching five
  // ticks while a worker is held shows the window thread was never blocked.
  Heartbeat() {
    QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
    timer.start(10);
  }
};

}  // namespace

// Each case builds a fresh page whose slow parts are lambdas owned by the test: every refresh and
// every ping blocks on release_ until the case hands out permits, so the case can check the window
// state in the middle of the work.
class TestNetworkPage final : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ui::CNetworkPage> page_;
  // Starts at zero permits, so each acquire blocks a worker until the test releases one; the
  // lambdas hold their own shared_ptr copies, so a worker still waiting after the page or the
  // case's members are replaced keeps the semaphore it waits on.
  std::shared_ptr<std::counting_semaphore<1000>> release_;
  // Atomic because the worker increments it while the test thread reads it.
  std::shared_ptr<std::atomic<int>> refreshes_;
  std::shared_ptr<std::mutex> pinged_mutex_;
  // Hosts in the order they were pinged; guarded by pinged_mutex_ because workers push while the
  // test may read.
  std::shared_ptr<std::vector<std::string>> pinged_;
  // Paths passed to open_report; captured through this, so it is cleared per case in init.
  std::vector<std::string> opened_;
  // What the next inspection writes; empty means "no default route" (nothing written).
  std::shared_ptr<std::string> next_ip_;

  ui::NetworkPageParts Parts() {
    ui::NetworkPageParts parts;
    // Counts before blocking, so a case can wait for the count to reach 1 and know the worker is
    // inside the refresh and held there.
    parts.refresh_lease = [release = release_, count = refreshes_] {
      ++*count;
      release->acquire();
    };
    // An empty next_ip_ returns -1 and leaves the record untouched, so the page keeps its old
    // address; otherwise the address is written and 0 returned.
    parts.inspect = [next = next_ip_](SettingsRecord& record) {
      if (next->empty()) return -1;
      record.Set(&SettingsImage::ip, *next);
      return 0;
    };
    parts.ping = [release = release_, mutex = pinged_mutex_, pinged = pinged_](const std::string& host) {
      release->acquire();
      std::lock_guard lock(*mutex);
      pinged->push_back(host);
      return host == "127.0.0.1" ? 1 : 0;
    };
    // The check expects its report at this directory followed by a date-named file, for example
    // dir + "/2026-03-09.txt".
    parts.report_place.directory = dir_->path() + "/";
    // Fixed time for the report: tm_year counts from 1900 and tm_mon from zero, so this is 9 March
    // 2026 at 08:05:07, which the report test expects as the file name 2026-03-09.txt and the
    // opening "8:5:7 ".
    parts.report_place.local_time = [] {
      std::tm t{};
      t.tm_year = 2026 - 1900;
      t.tm_mon = 2;
      t.tm_mday = 9;
      t.tm_hour = 8;
      t.tm_min = 5;
      t.tm_sec = 7;
      return t;
    };
    // Records the path instead of opening any viewer, so a case can tell whether the page offered
    // and then opened the report.
    parts.open_report = [this](const std::string& path) { opened_.push_back(path); };
    return parts;
  }

 private slots:
  // Installed once for the whole run; the handler chains to the previous one for every other
  // message.
  void initTestCase() { QuietPlatformWarnings(); }

  // Every shared object is new per case, so a worker left over from an earlier case touches only
  // that case's counters and semaphore.
  void init() {
    dir_ = std::make_unique<TempDir>();
    release_ = std::make_shared<std::counting_semaphore<1000>>(0);
    refreshes_ = std::make_shared<std::atomic<int>>(0);
    pinged_mutex_ = std::make_shared<std::mutex>();
    pinged_ = std::make_shared<std::vector<std::string>>();
    next_ip_ = std::make_shared<std::string>();
    opened_.clear();
    // FreshSettings leaves the uid at -1 (disconnected), which the refresh needs; the network
    // fields are written before the page exists because the page takes its texts when first shown.
    FreshSettings("127.0.0.1");
    FillNetwork("127.0.0.2", "127.0.0.254");
    page_ = std::make_unique<ui::CNetworkPage>();
    page_->SetParts(Parts());
    page_->show();
    // Drops any boxes recorded before the case begins, so each case counts only its own.
    MessageBox::TakeShown();
  }

  void cleanup() {
    // A worker still held would wait for ever: let every one go before the next case.
    release_->release(8);
    // The page is destroyed only once no worker is running.
    QTRY_VERIFY(!page_->busy());
    page_.reset();
    // An answer still queued means a box the case expected never appeared.
    QVERIFY(!MessageBox::HasQueuedAnswers());
    MessageBox::TakeShown();
  }

  void showsTheTextsOfItsFirstShowing() {
    QCOMPARE(Text(page_.get(), "adapterDescription"), QString("Intel(R) Ethernet Connection"));
    QCOMPARE(Text(page_.get(), "ip"), QString("127.0.0.2"));
    QCOMPARE(Text(page_.get(), "mask"), QString("255.255.255.0"));
    QCOMPARE(Text(page_.get(), "gateway"), QString("127.0.0.254"));
    QCOMPARE(Text(page_.get(), "dns1"), QString("127.0.0.53"));
    QCOMPARE(Text(page_.get(), "dns2"), QString());
    QCOMPARE(Text(page_.get(), "dhcpServer"), QString("127.0.0.67"));
    QCOMPARE(Text(page_.get(), "mac"), QString("00:1a:2b:3c:4d:5e"));
    QCOMPARE(Find<QPushButton>(page_.get(), "checkNetwork")->text(), QString("检测网络"));
    QCOMPARE(Find<QPushButton>(page_.get(), "refreshIp")->text(), QString("刷新IP地址"));
    // Selecting the tab again does not reload.
    Settings().Set(&SettingsImage::ip, "127.0.0.3");
    // Hiding and showing again stands in for selecting the tab again; the label must still show
    // the address read at the first showing.
    page_->hide();
    page_->show();
    QCOMPARE(Text(page_.get(), "ip"), QString("127.0.0.2"));
  }

  void refreshRefusedWhileConnected() {
    // Any uid other than -1 counts as connected here: the refusal box is shown and no worker
    // starts.
    Settings().SetUid(0);
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    Click(page_.get(), "refreshIp");
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("请先断开连接！"));
    QCOMPARE(shown[0].caption, QString("提示"));
    QCOMPARE(shown[0].icon, MsgIcon::kInformation);
    QVERIFY(!page_->busy());
    QVERIFY(Text(page_.get(), "networkStatus").isEmpty());
    // Gives a worker started by mistake time to reach refresh_lease before the count is checked.
    QTest::qWait(50);
    QCOMPARE(refreshes_->load(), 0);
  }

  void refreshAnsweredNoRunsNothing() {
    // A marker text: if the page wrote its busy status before asking, this text would be gone.
    Find<QLabel>(page_.get(), "networkStatus")->setText("before");
    MessageBox::SetNextAnswer(MsgAnswer::kNo);
    Click(page_.get(), "refreshIp");
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("是否要重新获取IP地址？"));
    QCOMPARE(shown[0].caption, QString("IP刷新"));
    QCOMPARE(shown[0].icon, MsgIcon::kQuestion);
    QCOMPARE(shown[0].buttons, MsgButtons::kYesNo);
    QVERIFY(!page_->busy());
    QCOMPARE(Text(page_.get(), "networkStatus"), QString("before"));
    QTest::qWait(50);
    QCOMPARE(refreshes_->load(), 0);
  }

  // In the second row inspect finds no address and returns -1, so the page and the settings keep
  // 127.0.0.2.
  void refreshRunsOffTheWindowAndShowsTheNewValues_data() {
    QTest::addColumn<QString>("next_ip");
    QTest::addColumn<QString>("shown_ip");
    QTest::newRow("new address") << "127.0.0.9" << "127.0.0.9";
    QTest::newRow("default route gone") << "" << "127.0.0.2";
  }
  void refreshRunsOffTheWindowAndShowsTheNewValues() {
    QFETCH(QString, next_ip);
    QFETCH(QString, shown_ip);
    *next_ip_ = next_ip.toStdString();
    MessageBox::SetNextAnswer(MsgAnswer::kYes);
    Click(page_.get(), "refreshIp");
    // Status text and disabled buttons are set on the click itself, before the worker has done
    // anything.
    QCOMPARE(Text(page_.get(), "networkStatus"), QString("正在刷新IP地址，请稍候..."));
    QVERIFY(!Find(page_.get(), "refreshIp")->isEnabled());
    QVERIFY(!Find(page_.get(), "checkNetwork")->isEnabled());
    QTRY_COMPARE(refreshes_->load(), 1);

    // While the refresh is held, the window's loop goes on.
    Heartbeat beat;
    QTRY_VERIFY(beat.ticks >= 5);
    // Only the Yes/No question has been shown while the worker is held.
    QCOMPARE(MessageBox::TakeShown().size(), size_t{1});  // only the question so far

    // Queued before the release, because the completion box appears as soon as the worker's result
    // reaches the window.
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    // One permit is enough: inspect does not acquire, only refresh_lease does.
    release_->release();
    QTRY_VERIFY(!page_->busy());
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("IP地址已刷新"));
    QCOMPARE(shown[0].caption, QString());
    QCOMPARE(shown[0].icon, MsgIcon::kNone);
    QCOMPARE(Text(page_.get(), "ip"), shown_ip);
    QCOMPARE(QString::fromStdString(Settings().Get(&SettingsImage::ip)), shown_ip);
    // The gateway keeps its value because inspect writes only the address.
    QCOMPARE(Text(page_.get(), "gateway"), QString("127.0.0.254"));
    QVERIFY(Text(page_.get(), "networkStatus").isEmpty());
    QVERIFY(Find(page_.get(), "refreshIp")->isEnabled());
  }

  void checkNetworkWritesTheReportAndOffersIt_data() {
    QTest::addColumn<bool>("open");
    QTest::newRow("yes opens") << true;
    QTest::newRow("no leaves it") << false;
  }
  void checkNetworkWritesTheReportAndOffersIt() {
    QFETCH(bool, open);
    // No gateway: it is reported as empty and not pinged.
    Settings().Set(&SettingsImage::gateway, "");
    // Reloads the texts by hand, since showing the page again does not.
    page_->UpdateNetworkDisplay();
    Click(page_.get(), "checkNetwork");
    QCOMPARE(Text(page_.get(), "networkStatus"), QString("开始检测网络，请稍候..."));
    QVERIFY(!Find(page_.get(), "refreshIp")->isEnabled());
    Heartbeat beat;
    QTRY_VERIFY(beat.ticks >= 5);
    // Still busy because the first ping is waiting for a permit.
    QVERIFY(page_->busy());

    MessageBox::SetNextAnswer(open ? MsgAnswer::kYes : MsgAnswer::kNo);
    // Eight permits cover both pings with room to spare; leftover permits stay in this case's
    // semaphore.
    release_->release(8);
    QTRY_VERIFY(!page_->busy());
    {
      std::lock_guard lock(*pinged_mutex_);
      QCOMPARE(*pinged_, (std::vector<std::string>{"127.0.0.1", "127.0.0.53"}));
    }
    // The date from local_time names the file, as 2026-03-09.txt.
    const std::string path = dir_->path() + "/2026-03-09.txt";
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("检测结果已写入:%1\n是否要查看？").arg(QString::fromStdString(path)));
    QCOMPARE(shown[0].caption, QString("查看"));
    QCOMPARE(shown[0].icon, MsgIcon::kNone);
    QCOMPARE(shown[0].buttons, MsgButtons::kYesNo);
    QVERIFY(Text(page_.get(), "networkStatus").isEmpty());
    const std::string report = ReadFile(path);
    // The report must begin with the unpadded time from local_time, 8:5:7, followed by a space.
    QVERIFY2(report.rfind("8:5:7 ", 0) == 0, report.c_str());
    QVERIFY2(report.find("空") != std::string::npos, report.c_str());
    // The report is handed to open_report only when the box was answered Yes.
    QCOMPARE(opened_, open ? std::vector<std::string>{path} : std::vector<std::string>{});
  }

  // The page is destroyed while refresh_lease is blocked; the release then lets the worker finish
  // after its page has gone.
  void closingThePageWhileAWorkerRunsIsSafe() {
    MessageBox::SetNextAnswer(MsgAnswer::kYes);
    Click(page_.get(), "refreshIp");
    QTRY_COMPARE(refreshes_->load(), 1);
    page_.reset();
    release_->release();
    // The worker's result finds no page and is dropped: no box, no crash.
    QTest::qWait(100);
    // Only the question shown before the reset; the completion box never appears.
    QVERIFY(MessageBox::TakeShown().size() == 1);
    // A new page so that cleanup has a page to query and destroy.
    page_ = std::make_unique<ui::CNetworkPage>();
  }
};

// QTEST_MAIN creates the QApplication that the widgets need.
QTEST_MAIN(TestNetworkPage)
#include "network_page_test.moc"
