/*
 * Routes every modal box through one function. While test answers are queued, it records the
 * request and returns the oldest queued answer without showing anything. Otherwise it builds a
 * QMessageBox with the mapped icon and buttons, and turns the clicked button back into a
 * MsgAnswer. Both static lists are touched on the UI thread only.
 */
#include "ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <deque>

namespace tolm3::ui {
namespace {

// UI thread only.
std::deque<MsgAnswer>& QueuedAnswers() {
  static std::deque<MsgAnswer> answers;
  return answers;
}
std::vector<MessageBox::Shown>& ShownBoxes() {
  static std::vector<MessageBox::Shown> shown;
  return shown;
}

QMessageBox::Icon QtIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kError: return QMessageBox::Critical;
    case MsgIcon::kWarning: return QMessageBox::Warning;
    case MsgIcon::kInformation: return QMessageBox::Information;
    case MsgIcon::kQuestion: return QMessageBox::Question;
    case MsgIcon::kNone: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

MsgAnswer MessageBox::Show(QWidget* parent, const QString& text, const QString& caption,
                           MsgIcon icon, MsgButtons buttons) {
  // Answers are used first in, first out, one per box, and only boxes answered this way are
  // recorded for TakeShown.
  if (!QueuedAnswers().empty()) {
    ShownBoxes().push_back({text, caption, icon, buttons});
    const MsgAnswer answer = QueuedAnswers().front();
    QueuedAnswers().pop_front();
    return answer;
  }
  QMessageBox box(QtIcon(icon), caption.isEmpty() ? QApplication::applicationName() : caption, text,
                  QMessageBox::NoButton, parent);
  switch (buttons) {
    case MsgButtons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MsgButtons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case MsgButtons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
  }
  // Cancel is not listed, so it falls to the refusing answer below: kCancel for kOk and kOkCancel
  // boxes, kNo for kYesNo boxes.
  switch (box.exec()) {
    case QMessageBox::Ok: return MsgAnswer::kOk;
    case QMessageBox::Yes: return MsgAnswer::kYes;
    case QMessageBox::No: return MsgAnswer::kNo;
    default: break;
  }
  // Esc or the close box: the refusing answer of the box's kind.
  return buttons == MsgButtons::kYesNo ? MsgAnswer::kNo : MsgAnswer::kCancel;
}

void MessageBox::SetNextAnswer(MsgAnswer answer) { QueuedAnswers().push_back(answer); }

bool MessageBox::HasQueuedAnswers() { return !QueuedAnswers().empty(); }

// Swapping hands over the records and leaves the list empty for the next test.
std::vector<MessageBox::Shown> MessageBox::TakeShown() {
  std::vector<Shown> shown;
  shown.swap(ShownBoxes());
  return shown;
}

}  // namespace tolm3::ui
