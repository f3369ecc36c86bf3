#pragma once

#include <QDialog>
#include <QPointer>

class QPropertyAnimation;

namespace tolm3::ui {

// A small always-on-top popup near the bottom-right of the primary screen with one text; it
// fades in, stays until the user closes it, fades out and deletes itself.
class CNoticeDlg final : public QDialog {
  Q_OBJECT
 public:
  CNoticeDlg(QWidget* owner, const QString& text);
  Q_DISABLE_COPY_MOVE(CNoticeDlg)

  static constexpr int kFadeInMs = 1000;
  static constexpr int kFadeOutMs = 500;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  QPointer<QPropertyAnimation> fade_;
  bool closing_ = false;
};

// The chime module's player found in `dir`, or null when it is not there. Never unloaded.
using ChimePlayer = void (*)();
ChimePlayer LoadChimePlayer(const QString& dir);

// Plays the chime and opens a new popup owned by `owner`; the caller keeps no reference.
CNoticeDlg* ShowNotice(QWidget* owner, const QString& text);

}  // namespace tolm3::ui
