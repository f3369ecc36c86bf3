/*
 * Routes session actions and message boxes from any thread to the attached windows on the UI
 * thread. Attach and Detach fill the main and login slots under the mutex, and every later call
 * reads its slot under that same lock. A post only queues a call on the window. A send or box from
 * a worker queues a call that holds a shared Completion, then blocks on that Completion's
 * semaphore. The Completion releases the semaphore when it is destroyed, which happens after the
 * call has run or when Qt discards the call with its window. On the UI thread, sends and boxes run
 * directly instead of being queued.
 */
#include "ui/qt_delivery.h"

#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <memory>

#include "platform/text_codec.h"
#include "ui/message_box.h"

namespace tolm3::ui {
namespace {

// Released when the queued call has run or has been discarded with its receiver, whichever
// comes first, so that a waiting worker never outlives the window in a deadlock.
class Completion final {
 public:
  Completion() = default;
  Q_DISABLE_COPY_MOVE(Completion)
  ~Completion() { semaphore_->release(); }
  // Waiters keep their own share of the semaphore, because the Completion itself dies with the
  // queued functor, possibly before acquire() returns.
  std::shared_ptr<QSemaphore> semaphore() const { return semaphore_; }

 private:
  std::shared_ptr<QSemaphore> semaphore_ = std::make_shared<QSemaphore>();
};

// The answer when no box can be shown: No for a yes/no box, Cancel for any other button set.
MsgAnswer Refusal(MsgButtons buttons) {
  return buttons == MsgButtons::kYesNo ? MsgAnswer::kNo : MsgAnswer::kCancel;
}

// The texts arrive as GBK and are converted to UTF-8 before Qt sees them.
MsgAnswer ShowBox(QWidget* owner, const std::string& text, const std::string& caption,
                  MsgIcon icon, MsgButtons buttons) {
  return ui::MessageBox::Show(owner, QString::fromUtf8(GbkToUtf8(text)),
                              QString::fromUtf8(GbkToUtf8(caption)), icon, buttons);
}

}  // namespace

// Must be constructed on the UI thread, since OnUiThread compares every caller against this
// thread.
QtSessionDelivery::QtSessionDelivery() : ui_thread_(QThread::currentThread()) {}

bool QtSessionDelivery::OnUiThread() const { return QThread::currentThread() == ui_thread_; }

void QtSessionDelivery::Attach(Target target, QWidget* window, SessionReceiver* receiver) {
  std::lock_guard lock(mutex_);
  SlotOf(target) = Slot{window, receiver};
}

void QtSessionDelivery::Detach(Target target) {
  std::lock_guard lock(mutex_);
  SlotOf(target) = Slot{};
}

void QtSessionDelivery::Post(Target target, int action, std::string text) {
  std::lock_guard lock(mutex_);
  const Slot& slot = SlotOf(target);
  // The QPointer reads null once the window is destroyed, so a dead window drops the post here
  // just as a detached one does.
  if (!slot.window) return;
  // The call runs only while the window lives: Qt drops queued calls of a destroyed receiver.
  QMetaObject::invokeMethod(
      slot.window.data(),
      [receiver = slot.receiver, action, text = std::move(text)] { receiver->OnSessionAction(action, text); },
      Qt::QueuedConnection);
}

void QtSessionDelivery::Send(Target target, int action, std::string_view text) {
  // Queueing and then waiting on the UI thread would deadlock, because this thread would block on
  // a call only it can run.
  if (OnUiThread()) {
    SessionReceiver* receiver = nullptr;
    {
      std::lock_guard lock(mutex_);
      const Slot& slot = SlotOf(target);
      // The lock is released before the call, so the receiver may itself Post, Send or Detach
      // without blocking on the non-recursive mutex.
      if (slot.window) receiver = slot.receiver;
    }
    // Windows die only on this thread, so the receiver outlives the call.
    if (receiver) receiver->OnSessionAction(action, std::string(text));
    return;
  }
  std::shared_ptr<QSemaphore> semaphore;
  {
    std::lock_guard lock(mutex_);
    const Slot& slot = SlotOf(target);
    if (!slot.window) return;
    // `done` is captured only to tie its lifetime to the queued functor, and it is released with
    // that functor whether the call ran or was discarded.
    auto done = std::make_shared<Completion>();
    semaphore = done->semaphore();
    QMetaObject::invokeMethod(
        slot.window.data(),
        [receiver = slot.receiver, action, copy = std::string(text), done] {
          receiver->OnSessionAction(action, copy);
        },
        Qt::QueuedConnection);
  }
  // Waits outside the lock, so the UI thread can take the mutex while it runs the call.
  semaphore->acquire();
}

void QtSessionDelivery::RunOnUi(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (!main_.window) return;
  QMetaObject::invokeMethod(main_.window.data(), std::move(call), Qt::QueuedConnection);
}

MsgAnswer QtSessionDelivery::MessageBox(std::string_view text, std::string_view caption,
                                        MsgIcon icon, MsgButtons buttons) {
  if (OnUiThread()) {
    QWidget* owner = nullptr;
    {
      std::lock_guard lock(mutex_);
      owner = main_.window.data();
    }
    // On the UI thread with no main window, nothing is shown and the refusal is returned.
    if (!owner) return Refusal(buttons);
    return ShowBox(owner, std::string(text), std::string(caption), icon, buttons);
  }
  // The answer starts as the refusal, so a call that is discarded with the window still yields No
  // or Cancel. It is shared because the queued functor writes it from the UI thread.
  auto answer = std::make_shared<MsgAnswer>(Refusal(buttons));
  std::shared_ptr<QSemaphore> semaphore;
  {
    std::lock_guard lock(mutex_);
    if (!main_.window) return Refusal(buttons);
    auto done = std::make_shared<Completion>();
    semaphore = done->semaphore();
    QWidget* owner = main_.window.data();
    QMetaObject::invokeMethod(
        owner,
        [owner, answer, done, text = std::string(text), caption = std::string(caption), icon,
         buttons] { *answer = ShowBox(owner, text, caption, icon, buttons); },
        Qt::QueuedConnection);
  }
  semaphore->acquire();
  // The write happens before the functor and its Completion are destroyed, so the released
  // semaphore orders it before this read.
  return *answer;
}

}  // namespace tolm3::ui
