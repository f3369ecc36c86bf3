// The notice popup on its own: placement, text, fading, closing.

#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>

#include "gui_fixture.h"

using namespace tolm3;
using namespace tolm3::test;
using tolm3::ui::CNoticeDlg;

// Popups are opened through ShowNotice with an owner on the stack; cleanup deletes any that are
// still visible so each case starts with none.
class TestNotice final : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QuietPlatformWarnings(); }

  void cleanup() {
    // Counting in the next case relies on no popup surviving this one.
    for (auto* popup : OpenPopups()) delete popup;
  }

  void popupLooksAsItShould() {
    QWidget owner;
    // The notice's "\r\n" is shown as a single line break, as the text check below expects.
    CNoticeDlg* popup = ui::ShowNotice(&owner, "甲\r\n乙");
    QCOMPARE(popup->windowTitle(), QString("消息"));
    QVERIFY(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(popup->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The position is measured back from the primary screen's bottom-right corner; QRect::right()
    // and bottom() are inclusive, so the +1 gives the first coordinate past the screen.
    QCOMPARE(popup->pos(), QPoint(screen.right() + 1 - 370, screen.bottom() + 1 - 290));
    auto* text = Find<QPlainTextEdit>(popup, "noticeText");
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(text->toPlainText(), QString("甲\n乙"));
    QCOMPARE(Find<QPushButton>(popup, "noticeClose")->text(), QString("关闭"));
    // Fades in over a second, from transparent to opaque.
    QVERIFY(popup->windowOpacity() < 0.5);
    // Three seconds leaves room for the one-second fade on a busy machine.
    QTRY_COMPARE_WITH_TIMEOUT(popup->windowOpacity(), 1.0, 3000);
  }

  void longTextScrollsVertically() {
    QWidget owner;
    CNoticeDlg* popup = ui::ShowNotice(&owner, QString("很长的消息 ").repeated(400));
    auto* text = Find<QPlainTextEdit>(popup, "noticeText");
    // Retried because the text is laid out only after the popup is shown; wrapping at the widget
    // width keeps the horizontal range at zero.
    QTRY_VERIFY(text->verticalScrollBar()->maximum() > 0);
    QCOMPARE(text->horizontalScrollBar()->maximum(), 0);
  }

  void eachNoticeHasItsOwnPopupUntilClosed() {
    QWidget owner;
    QPointer<CNoticeDlg> first = ui::ShowNotice(&owner, "one");
    // An empty notice still opens a popup of its own.
    QPointer<CNoticeDlg> second = ui::ShowNotice(&owner, "");
    QCOMPARE(OpenPopups().size(), 2);
    // Both popups take the same place; a later one is not moved aside.
    QCOMPARE(first->pos(), second->pos());
    QTest::qWait(300);
    QCOMPARE(OpenPopups().size(), 2);  // nothing closes a popup but the user
    QTest::mouseClick(Find<QPushButton>(second, "noticeClose"), Qt::LeftButton);
    // Fades out over half a second, then deletes itself.
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 3000);
    QVERIFY(!first.isNull());
    // Escape closes the popup through the same fade-out and self-deletion as the button.
    QTest::keyClick(first, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 3000);
  }

  void chimeComesFromTheModuleBesideTheClient() {
    QTemporaryDir empty;
    // A directory without the module gives an empty player, which tests false.
    QVERIFY(!ui::LoadChimePlayer(empty.path()));  // no module: no sound, nothing else
    // The module is looked for in the directory that holds the client binary.
    const ui::ChimePlayer play = ui::LoadChimePlayer(QFileInfo(QStringLiteral(TOLM3_CLIENT_BINARY)).path());
    QVERIFY(play);
    play();  // silent here without an audio device, and never waited for
    play();
  }

  void popupsGoWithTheirOwner() {
    auto owner = std::make_unique<QWidget>();
    QPointer<CNoticeDlg> popup = ui::ShowNotice(owner.get(), "x");
    // Destroying the owner destroys its popups at once, so the guarded pointer is already null
    // with no event-loop turn.
    owner.reset();
    QVERIFY(popup.isNull());
  }
};

QTEST_MAIN(TestNotice)
#include "notice_test.moc"
