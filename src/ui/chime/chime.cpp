// The notice chime, kept out of the client so that the audio stack (Qt Multimedia and the
// sound server's libraries) is only loaded when the first notice arrives.

#include <QCoreApplication>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

#include "ui/chime/chime.h"

extern "C" __attribute__((visibility("default"))) void tolm3_chime_play() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // One effect per application object. Without an audio device it stays silent and may report
  // playing for ever, so nothing ever waits for it.
  static QPointer<QSoundEffect> effect;
  if (!effect) {
    effect = new QSoundEffect(app);
    effect->setSource(QUrl(QStringLiteral("qrc:/tolm3-chime/notice.wav")));
  }
  effect->stop();  // a second notice starts the sound afresh
  effect->play();
}
