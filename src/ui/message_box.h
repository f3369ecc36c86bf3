#pragma once

#include <QString>
#include <vector>

#include "core/session.h"

class QWidget;

namespace tolm3::ui {

// Every modal box of the client goes through here, so that GUI tests can answer questions
// without a human (the next queued answer is returned and no box is shown).
class MessageBox final {
 public:
  struct Shown {
    QString text;
    QString caption;
    MsgIcon icon;
    MsgButtons buttons;
  };

  // Texts are Unicode; an empty caption shows the application's name.
  static MsgAnswer Show(QWidget* parent, const QString& text, const QString& caption, MsgIcon icon,
                        MsgButtons buttons);

  // Test seam: while answers are queued, boxes are recorded and answered without being shown.
  static void SetNextAnswer(MsgAnswer answer);
  static bool HasQueuedAnswers();
  static std::vector<Shown> TakeShown();
};

}  // namespace tolm3::ui
