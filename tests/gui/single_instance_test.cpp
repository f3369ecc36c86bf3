// One client per user: the real binary started a second time brings the first forward.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

#include "gui_fixture.h"
#include "ui/single_instance.h"

using namespace tolm3;
using namespace tolm3::test;
using tolm3::ui::SingleInstance;

class TestSingleInstance final : public QObject {
  Q_OBJECT

 private:
  // A second copy of the client, with this process's environment (the same runtime dir).
  static int RunSecondCopy() {
    QProcess second;
    second.start(QStringLiteral(TOLM3_CLIENT_BINARY), {});
    if (!second.waitForFinished(15000)) {
      second.kill();
      second.waitForFinished();
      return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
  }

 private slots:
  void initTestCase() {
    QuietPlatformWarnings();
    FreshSettings();
  }

  void secondCopyBringsFirstForwardAndEnds() {
    SingleInstance first;
    QVERIFY(first.TryBecomeFirst());
    first.Listen();
    ui::CMainDlg window;
    connect(&first, &SingleInstance::activationRequested, &window, &ui::CMainDlg::ShowNormalAndRaise);
    window.show();
    window.hide();  // as after minimising to the tray
    QVERIFY(!window.isVisible());

    QCOMPARE(RunSecondCopy(), 0);
    QTRY_VERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
  }

  void aLaterCopyStartsNormallyOnceTheFirstHasEnded() {
    QTemporaryDir dir;
    {
      SingleInstance first(dir.path());
      QVERIFY(first.TryBecomeFirst());
      first.Listen();
      SingleInstance second(dir.path());
      QSignalSpy asked(&first, &SingleInstance::activationRequested);
      QVERIFY(!second.TryBecomeFirst());
      QTRY_COMPARE(asked.count(), 1);
    }
    SingleInstance later(dir.path());
    QVERIFY(later.TryBecomeFirst());
  }

  void aSocketLeftByACrashedCopyIsTakenOver() {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("tolm3000"));
    {  // bound and never removed, as when the first copy was killed
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      QVERIFY(path.size() < static_cast<int>(sizeof addr.sun_path));
      memcpy(addr.sun_path, path.constData(), path.size());
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      close(fd);
    }
    SingleInstance first(dir.path());
    QVERIFY(first.TryBecomeFirst());
    first.Listen();
    SingleInstance second(dir.path());
    QSignalSpy asked(&first, &SingleInstance::activationRequested);
    QVERIFY(!second.TryBecomeFirst());
    QTRY_COMPARE(asked.count(), 1);
  }

  void firstCopyThatCannotBeReachedStillMeansNoSecondWindow() {
    // Lock held but nothing listening: the second copy gives up silently.
    QTemporaryDir dir;
    QLockFile held(dir.filePath("tolm3000.lock"));
    QVERIFY(held.tryLock(0));
    SingleInstance second(dir.path());
    QVERIFY(!second.TryBecomeFirst());
  }
};

QTEST_MAIN(TestSingleInstance)
#include "single_instance_test.moc"
