#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tolm3::ui {

// Where a worker hands its result back to a window. The window closes the mailbox in its
// destructor, before its QObject part goes: a result that arrives later is dropped, and one
// already queued is discarded by Qt with the receiver. So a worker never touches a window
// that has gone, and the window never waits for a worker.
class UiMailbox final {
 public:
  explicit UiMailbox(QObject* receiver) : receiver_(receiver) {}
  Q_DISABLE_COPY_MOVE(UiMailbox)

  template <typename Call>
  void Deliver(Call&& call) {
    std::lock_guard lock(mutex_);
    if (receiver_) QMetaObject::invokeMethod(receiver_.data(), std::forward<Call>(call), Qt::QueuedConnection);
  }
  void Close() {
    std::lock_guard lock(mutex_);
    receiver_.clear();
  }

 private:
  std::mutex mutex_;
  QPointer<QObject> receiver_;
};

// Runs `work` on a detached thread and `done(result)` on the receiver's thread afterwards.
// `work` must own everything it touches (copies, never the window or the process-wide record),
// since it may still run while the process ends.
template <typename Work, typename Done>
void RunOffUi(const std::shared_ptr<UiMailbox>& mailbox, Work work, Done done) {
  std::thread([mailbox, work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    mailbox->Deliver([done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  }).detach();
}

}  // namespace tolm3::ui
