/*
 * Shows a self-deleting message popup. ShowNotice plays the optional chime and opens a CNoticeDlg,
 * which fades its opacity in when shown. On any close it fades out before completing
 * QDialog::done, after which WA_DeleteOnClose removes it. The chime player is looked up once per
 * process in the application's directory.
 */
#include "ui/notice_dlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLibrary>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/chime/chime.h"
#include "ui/look.h"

namespace tolm3::ui {
namespace {

// Looked for once, on the first notice; a missing module is as silent as a missing audio device.
// The module stays loaded for the life of the process.
void PlayChime() {
  // A function-local static, so the lookup runs on the first notice only, even when it finds
  // nothing.
  static const ChimePlayer play = LoadChimePlayer(QCoreApplication::applicationDirPath());
  if (play) play();
}

}  // namespace

ChimePlayer LoadChimePlayer(const QString& dir) {
  // The QLibrary object goes at the end of the function without unloading the module, so the
  // resolved pointer stays usable; a missing file or entry gives null.
  QLibrary module(QDir(dir).filePath(QString::fromLatin1(kChimeModule)));
  return reinterpret_cast<ChimePlayer>(module.resolve(kChimeEntry));
}

CNoticeDlg::CNoticeDlg(QWidget* owner, const QString& text)
    : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("noticeDialog");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("消息"));

  auto* view = new QPlainTextEdit(this);
  view->setObjectName("noticeText");
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // CR LF pairs from the gateway and the guard are line breaks.
  QString plain = text;
  // Lone LF characters are kept as they are.
  plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  view->setPlainText(plain);
  QPalette palette = view->palette();
  palette.setColor(QPalette::Base, kStaticBackground);
  view->setPalette(palette);

  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName("noticeClose");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(9, 10, 9, 9);
  layout->addWidget(view);
  layout->addLayout(buttons);

  ApplyLook(this, kStaticBackground);
  setFixedSize(280, 239);
  // With no primary screen, the popup keeps its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.x() + area.width() - 370, area.y() + area.height() - 290);
  }
}

void CNoticeDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The fade-in deletes itself when it stops, and the QPointer then reads null, so done never
  // stops a deleted animation.
  fade_ = new QPropertyAnimation(this, "windowOpacity", this);
  fade_->setDuration(kFadeInMs);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

void CNoticeDlg::done(int result) {
  // The close button, Esc and the close box all end here; the flag makes repeats during the
  // fade-out do nothing.
  if (closing_) return;
  closing_ = true;
  if (fade_) fade_->stop();
  fade_ = new QPropertyAnimation(this, "windowOpacity", this);
  fade_->setDuration(kFadeOutMs);
  // Starting from the current opacity avoids a jump when the popup is closed partway through the
  // fade-in.
  fade_->setStartValue(windowOpacity());
  fade_->setEndValue(0.0);
  connect(fade_, &QPropertyAnimation::finished, this, [this, result] { QDialog::done(result); });
  fade_->start();
}

CNoticeDlg* ShowNotice(QWidget* owner, const QString& text) {
  PlayChime();
  auto* popup = new CNoticeDlg(owner, text);
  popup->show();
  return popup;
}

}  // namespace tolm3::ui
