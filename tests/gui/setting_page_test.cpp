// The settings page on its own: loading from the record, the check-box couplings, saving,
// restoring, the refusals while a session is open, the search against the simulator and the
// desktop launcher.

#include <QCheckBox>
#include <QFile>
#include <filesystem>

#include "gui_fixture.h"
#include "support/temp_dir.h"
#include "ui/message_box.h"
#include "ui/pages.h"

using namespace tolm3;
using namespace tolm3::test;
using tolm3::ui::MessageBox;

namespace {

// Looks a check box up by its object name, the only handle the tests use for the page's controls,
// so renaming a box in the page breaks the lookup here.
QCheckBox* Box(QWidget* page, const char* name) { return Find<QCheckBox>(page, name); }

// Asks the real file system, so a test sees what actually reached disk rather than what the page
// or the record holds in memory.
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace

// Each slot gets a fresh temporary directory, a fresh record and a new page from init, and cleanup
// fails the slot if any queued message-box answer was left unused.
class TestSettingPage final : public QObject {
  Q_OBJECT

 private:
  // Recreated in init, so one test's settings file, auto-start entry and install or desktop output
  // never reach the next test.
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ui::CSetingPage> page_;
  // Kept as a member so a test can replace one part, such as the probe, and hand the whole set
  // back through SetParts.
  ui::SettingPageParts parts_;

  // The same path given to the storage in init; whether it exists tells a test whether a save got
  // as far as disk.
  std::string SettingsFile() const { return *dir_ / "cache/auth.dat"; }
  // The startWithSystem box creates and removes this file by itself, without a save.
  std::string AutoStartFile() const { return *dir_ / "autostart/tolm3000.desktop"; }

  // Hiding and showing again makes the page run its show handling, which reloads the controls from
  // the record and drops any unsaved edits.
  void Reshow() {
    page_->hide();
    page_->show();
  }

 private slots:
  void initTestCase() { QuietPlatformWarnings(); }

  void init() {
    dir_ = std::make_unique<TempDir>();
    // Only the desktop directory is made here; the install and autostart directories are expected
    // to be created by the code under test.
    std::filesystem::create_directories(*dir_ / "desktop");
    FreshSettings("10.1.2.3");
    parts_ = {};
    parts_.storage = SettingsStorage{SettingsFile(), nullptr, {}};
    // Restoring defaults writes this address into the record, as the restore test checks.
    parts_.default_server = "127.0.0.1";
    parts_.autostart = AutoStartPlaces{"/opt/tolm3/tolm3", *dir_ / "autostart"};
    parts_.install = InstallPlaces{TOLM3_CLIENT_BINARY, {}, *dir_ / "install", *dir_ / "desktop"};
    // By default the probe aims at loopback port 9, so a search fails; the tests that need an
    // answer swap in the simulator's host and port.
    parts_.probe = DiscoveryProbe{"127.0.0.1", 9, {500, 1000}};
    page_ = std::make_unique<ui::CSetingPage>();
    page_->SetParts(parts_);
    page_->show();
    // Drops any boxes shown while building the page, so every test counts only the boxes it
    // caused.
    MessageBox::TakeShown();
  }

  void cleanup() {
    page_.reset();
    // A test that queued an answer the page never asked for fails here.
    QVERIFY(!MessageBox::HasQueuedAnswers());
    MessageBox::TakeShown();
  }

  void showsVersionAndHidesTheIpv6Box() {
    QCOMPARE(Find<QLabel>(page_.get(), "version")->text(), QString("版本：V20"));
    QVERIFY(Find<QLabel>(page_.get(), "version")->alignment() & Qt::AlignRight);
    QVERIFY(Find(page_.get(), "serverV6")->isHidden());
    QVERIFY(Find(page_.get(), "serverV6Label")->isHidden());
    auto* server = Find<QLineEdit>(page_.get(), "server");
    QCOMPARE(server->echoMode(), QLineEdit::Password);
    QCOMPARE(server->text(), QString("10.1.2.3"));
    const QStringList buttons{"searchServer", "saveSettings", "createDesktopIcon", "restoreDefaults"};
    const QStringList texts{"搜索认证地址", "保存设置", "创建桌面图标", "恢复默认值"};
    for (int i = 0; i < buttons.size(); ++i) {
      // Converted with toLatin1 because the lookup takes the object name as a byte string.
      QCOMPARE(Find<QPushButton>(page_.get(), buttons[i].toLatin1())->text(), texts[i]);
    }
  }

  void showingThePageReloadsFromTheRecord() {
    // Changes only the in-memory record; the page keeps showing the old values until Reshow.
    Settings().Update([](SettingsImage& image) {
      image.auto_connect = 1;
      image.drop = 1;
      image.minimize_on_connect = 1;
      SetText(image.server_v6, "fe80::1");
    });
    Reshow();
    QVERIFY(Box(page_.get(), "autoConnect")->isChecked());
    QVERIFY(Box(page_.get(), "drop")->isChecked());
    QVERIFY(Box(page_.get(), "minimizeOnConnect")->isChecked());
    QVERIFY(!Box(page_.get(), "savePassword")->isChecked());
    QVERIFY(!Box(page_.get(), "startWithSystem")->isChecked());
    QCOMPARE(Find<QLineEdit>(page_.get(), "serverV6")->text(), QString("fe80::1"));

    // Unsaved changes are gone after switching away and back.
    Box(page_.get(), "drop")->click();
    Find<QLineEdit>(page_.get(), "server")->setText("9.9.9.9");
    QVERIFY(!Box(page_.get(), "drop")->isChecked());
    Reshow();
    QVERIFY(Box(page_.get(), "drop")->isChecked());
    QCOMPARE(Find<QLineEdit>(page_.get(), "server")->text(), QString("10.1.2.3"));
  }

  void startWithSystemWritesTheEntryAtOnceAndTicksTheOthers() {
    // One click writes the auto-start entry and ticks savePassword and autoConnect, yet the record
    // stays at zero until saved.
    Box(page_.get(), "startWithSystem")->click();
    QVERIFY(Exists(AutoStartFile()));
    QVERIFY(Box(page_.get(), "savePassword")->isChecked());
    QVERIFY(Box(page_.get(), "autoConnect")->isChecked());
    // The flags reach the record only with a save.
    QCOMPARE(Settings().Get(&SettingsImage::start_with_system), std::uint8_t{0});
    QCOMPARE(Settings().Get(&SettingsImage::auto_connect), std::uint8_t{0});

    // Unticking removes the entry but leaves the other two boxes ticked, and no box is shown
    // either way.
    Box(page_.get(), "startWithSystem")->click();
    QVERIFY(!Exists(AutoStartFile()));
    QVERIFY(Box(page_.get(), "savePassword")->isChecked());
    QVERIFY(Box(page_.get(), "autoConnect")->isChecked());
    QVERIFY(MessageBox::TakeShown().empty());
  }

  void autoConnectTicksSavePasswordOnly() {
    // The coupling only goes one way: ticking autoConnect ticks savePassword and unticking it does
    // not, while unticking savePassword also unticks autoConnect.
    Box(page_.get(), "autoConnect")->click();
    QVERIFY(Box(page_.get(), "savePassword")->isChecked());
    Box(page_.get(), "autoConnect")->click();
    QVERIFY(Box(page_.get(), "savePassword")->isChecked());
    Box(page_.get(), "savePassword")->click();
    QVERIFY(!Box(page_.get(), "savePassword")->isChecked());
    QVERIFY(!Box(page_.get(), "autoConnect")->isChecked());
    // None of these couplings touch the auto-start entry.
    QVERIFY(!Exists(AutoStartFile()));
  }

  void saveStoresFlagsAndTheFirstFifteenCharacters() {
    Box(page_.get(), "drop")->click();
    Box(page_.get(), "minimizeOnConnect")->click();
    Box(page_.get(), "autoConnect")->click();
    auto* server = Find<QLineEdit>(page_.get(), "server");
    server->clear();
    // Typed key by key as a user would; of the twenty characters only the first fifteen,
    // "172.16.100.200.", must reach the record.
    QTest::keyClicks(server, "172.16.100.200.99999");  // 20 characters typed
    MessageBox::SetNextAnswer(MsgAnswer::kYes);
    Click(page_.get(), "saveSettings");

    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("是否要保存设置？"));
    QCOMPARE(shown[0].caption, QString("保存设置"));
    QCOMPARE(shown[0].icon, MsgIcon::kQuestion);
    QCOMPARE(shown[0].buttons, MsgButtons::kYesNo);
    const SettingsImage image = Settings().Snapshot();
    QCOMPARE(TextOf(image.server), std::string("172.16.100.200."));
    QCOMPARE(image.drop, std::uint8_t{1});
    QCOMPARE(image.minimize_on_connect, std::uint8_t{1});
    QCOMPARE(image.auto_connect, std::uint8_t{1});
    // Set only because ticking autoConnect ticked savePassword; this test never clicks that box
    // itself.
    QCOMPARE(image.save_password, std::uint8_t{1});
    QCOMPARE(image.start_with_system, std::uint8_t{0});

    // The file holds what was saved.
    SettingsRecord reread;
    // A separate record loaded from the same storage proves the values reached the file and are
    // not just held in memory.
    LoadSettings(reread, parts_.storage);
    QCOMPARE(reread.Get(&SettingsImage::server), std::string("172.16.100.200."));
    QCOMPARE(reread.Get(&SettingsImage::drop), std::uint8_t{1});
  }

  void saveWithAnEmptyBoxKeepsTheAddress() {
    Find<QLineEdit>(page_.get(), "server")->clear();
    MessageBox::SetNextAnswer(MsgAnswer::kYes);
    Click(page_.get(), "saveSettings");
    QCOMPARE(Settings().Get(&SettingsImage::server), std::string("10.1.2.3"));
    QVERIFY(Exists(SettingsFile()));
  }

  // Save and restore both ask one question first; answering No must leave both the record and the
  // disk untouched.
  void answeringNoChangesNothing_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("save") << "saveSettings";
    QTest::newRow("restore") << "restoreDefaults";
  }
  void answeringNoChangesNothing() {
    QFETCH(QString, button);
    Box(page_.get(), "drop")->click();
    Find<QLineEdit>(page_.get(), "server")->setText("9.9.9.9");
    // Comparing the encoded bytes catches a change to any field, not only the two edited here.
    const SettingsBytes before = EncodeSettings(Settings().Snapshot());
    MessageBox::SetNextAnswer(MsgAnswer::kNo);
    Click(page_.get(), button.toLatin1());
    QCOMPARE(MessageBox::TakeShown().size(), size_t{1});
    QVERIFY(EncodeSettings(Settings().Snapshot()) == before);
    QVERIFY(!Exists(SettingsFile()));
  }

  void refusesWhileASessionIsOpen_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("save") << "saveSettings";
    QTest::newRow("restore") << "restoreDefaults";
    QTest::newRow("search") << "searchServer";
  }
  void refusesWhileASessionIsOpen() {
    QFETCH(QString, button);
    // The simulator is started and the probe pointed at it, so a search that was not refused would
    // leave a web record behind.
    GatewaySim sim;
    QVERIFY2(sim.Start(), sim.error().c_str());
    parts_.probe = DiscoveryProbe{sim.host(), sim.http_port(), {1000, 2000}};
    page_->SetParts(parts_);
    // A uid of 0 counts as an open session here; the startup tests show -1 as the value when no
    // session is open.
    Settings().SetUid(0);
    const SettingsBytes before = EncodeSettings(Settings().Snapshot());
    // Answers the single information box; no question may come before it.
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    Click(page_.get(), button.toLatin1());
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("请先断开连接！"));
    QCOMPARE(shown[0].caption, QString("提示"));
    QCOMPARE(shown[0].icon, MsgIcon::kInformation);
    QVERIFY(EncodeSettings(Settings().Snapshot()) == before);
    QVERIFY(!Exists(SettingsFile()));
    QVERIFY(sim.Records("web").empty());
    QVERIFY(Find<QLabel>(page_.get(), "settingStatus")->text().isEmpty());
  }

  // Restoring resets the record and the file to defaults, but the page keeps its controls until
  // the next start and the auto-start entry stays in place.
  void restoreResetsTheRecordButNotThePage() {
    // Saving with startWithSystem ticked first gives both a written file and an auto-start entry
    // to restore over.
    Box(page_.get(), "startWithSystem")->click();
    MessageBox::SetNextAnswer(MsgAnswer::kYes);
    Click(page_.get(), "saveSettings");
    MessageBox::TakeShown();
    // Changed in memory only, to show that a restore clears remembered data too.
    Settings().Set(&SettingsImage::username, "student");

    // Answers are consumed in order: Yes for the question, then Ok for the notice that follows.
    MessageBox::SetNextAnswer(MsgAnswer::kYes);
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    Click(page_.get(), "restoreDefaults");
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{2});
    QCOMPARE(shown[0].text, QString("记忆的数据将被清除，是否要恢复默认设置？"));
    QCOMPARE(shown[0].caption, QString("恢复"));
    QCOMPARE(shown[0].icon, MsgIcon::kQuestion);
    QCOMPARE(shown[1].text, QString("已恢复至原始状态，请重新启动客户端。"));
    QCOMPARE(shown[1].caption, QString());
    QCOMPARE(shown[1].buttons, MsgButtons::kOk);

    QCOMPARE(Settings().Get(&SettingsImage::server), std::string("127.0.0.1"));
    QCOMPARE(Settings().Get(&SettingsImage::username), std::string());
    QCOMPARE(Settings().Get(&SettingsImage::start_with_system), std::uint8_t{0});
    // The page keeps the old values until the next start, and auto-start stays registered.
    QVERIFY(Box(page_.get(), "startWithSystem")->isChecked());
    QCOMPARE(Find<QLineEdit>(page_.get(), "server")->text(), QString("10.1.2.3"));
    QVERIFY(Exists(AutoStartFile()));
    // The file, read back into its own record, also holds the default server.
    SettingsRecord reread;
    LoadSettings(reread, parts_.storage);
    QCOMPARE(reread.Get(&SettingsImage::server), std::string("127.0.0.1"));
  }

  void searchFindsTheGatewayAndSavesOnYes() {
    GatewaySim sim;
    QVERIFY2(sim.Start(), sim.error().c_str());
    QVERIFY(sim.SetDiscoveryAddress("127.0.0.9"));
    parts_.probe = DiscoveryProbe{sim.host(), sim.http_port(), {2000, 4000}};
    page_->SetParts(parts_);
    MessageBox::SetNextAnswer(MsgAnswer::kYes);
    Click(page_.get(), "searchServer");
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("已找到认证地址，是否要保存？"));
    // A Yes both fills the box and saves the record and the file, after exactly one web request to
    // the simulator.
    QCOMPARE(Find<QLineEdit>(page_.get(), "server")->text(), QString("127.0.0.9"));
    QCOMPARE(Settings().Get(&SettingsImage::server), std::string("127.0.0.9"));
    QVERIFY(Find<QLabel>(page_.get(), "settingStatus")->text().isEmpty());
    QVERIFY(Exists(SettingsFile()));
    QCOMPARE(sim.Records("web").size(), size_t{1});
  }

  void searchWithoutAnAnswerSaysSo() {
    // Nothing listens on the discard port of loopback.
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    Click(page_.get(), "searchServer");
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].caption, QString("错误"));
    // A failed search keeps the old address and leaves the status label empty.
    QCOMPARE(Settings().Get(&SettingsImage::server), std::string("10.1.2.3"));
    QVERIFY(Find<QLabel>(page_.get(), "settingStatus")->text().isEmpty());
  }

  void desktopIconInstallsAndConfirms() {
    Settings().SetUid(7);  // not refused while connected
    MessageBox::SetNextAnswer(MsgAnswer::kOk);
    Click(page_.get(), "createDesktopIcon");
    const auto shown = MessageBox::TakeShown();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].text, QString("已在桌面创建“校园网宽带认证客户端”快捷方式"));
    // The desktop entry is named after the shortcut title quoted in the message, and the binary is
    // copied into the install directory.
    QVERIFY(Exists(*dir_ / "desktop/校园网宽带认证客户端.desktop"));
    QVERIFY(Exists(*dir_ / "install/tolm3"));
  }
};

QTEST_MAIN(TestSettingPage)
#include "setting_page_test.moc"
