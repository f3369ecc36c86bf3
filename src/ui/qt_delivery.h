#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <mutex>
#include <string>

#include "core/session.h"

class QThread;

namespace tolm3::ui {

// A window that takes session actions. Texts are GBK and valid only during the call.
class SessionReceiver {
 public:
  virtual ~SessionReceiver() = default;
  virtual void OnSessionAction(int action, const std::string& text) = 0;
};

// The windows' side of SessionDelivery. Posts are queued invocations on the receiver; a send
// from a worker waits until the UI thread has handled it; a send on the UI thread is a direct
// call; a message box from a worker is shown by the UI thread while the worker waits. Workers
// hold this by shared_ptr: once a window has detached (or is destroyed with actions still
// queued), posts are dropped, sends return, and boxes answer Cancel/No unshown.
class QtSessionDelivery final : public SessionDelivery {
 public:
  QtSessionDelivery();  // on the UI thread
  Q_DISABLE_COPY_MOVE(QtSessionDelivery)

  // `window` and `receiver` are the same object; the main window also owns message boxes.
  void Attach(Target target, QWidget* window, SessionReceiver* receiver);
  void Detach(Target target);

  void Post(Target target, int action, std::string text = {}) override;
  void Send(Target target, int action, std::string_view text = {}) override;
  MsgAnswer MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override;

  // Queues `call` on the UI thread while the main window lives; dropped afterwards.
  void RunOnUi(std::function<void()> call);

 private:
  struct Slot {
    QPointer<QWidget> window;
    SessionReceiver* receiver = nullptr;
  };
  Slot& SlotOf(Target target) { return target == Target::kMainWindow ? main_ : login_; }
  bool OnUiThread() const;

  QThread* const ui_thread_;
  std::mutex mutex_;  // guards the slots; held while an invocation is queued, never while waiting
  Slot main_;
  Slot login_;
};

}  // namespace tolm3::ui
