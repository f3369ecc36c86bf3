#include "ui/notice_dlg.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSoundEffect>
#include <QVBoxLayout>

#include "ui/look.h"

namespace tolm3::ui {
namespace {

// One effect for the process, made on the first notice so that an idle client never loads the
// audio backend. Without an audio device it stays silent (and may report playing for ever, so
// nothing ever waits for it).
void PlayChime(QObject* keeper) {
  static QSoundEffect* effect = nullptr;
  if (!effect) {
    effect = new QSoundEffect(QCoreApplication::instance() ? QCoreApplication::instance() : keeper);
    effect->setSource(QUrl(QStringLiteral("qrc:/tolm3/notice.wav")));
  }
  effect->stop();  // a second notice starts the sound afresh
  effect->play();
}

}  // namespace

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
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.x() + area.width() - 370, area.y() + area.height() - 290);
  }
}

void CNoticeDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  fade_ = new QPropertyAnimation(this, "windowOpacity", this);
  fade_->setDuration(kFadeInMs);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

void CNoticeDlg::done(int result) {
  if (closing_) return;
  closing_ = true;
  if (fade_) fade_->stop();
  fade_ = new QPropertyAnimation(this, "windowOpacity", this);
  fade_->setDuration(kFadeOutMs);
  fade_->setStartValue(windowOpacity());
  fade_->setEndValue(0.0);
  connect(fade_, &QPropertyAnimation::finished, this, [this, result] { QDialog::done(result); });
  fade_->start();
}

CNoticeDlg* ShowNotice(QWidget* owner, const QString& text) {
  PlayChime(owner);
  auto* popup = new CNoticeDlg(owner, text);
  popup->show();
  return popup;
}

}  // namespace tolm3::ui
