#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace tolm3::ui {

// One client per user. The first copy holds a lock file and listens on a local socket, both in
// the user's private runtime directory; a later copy asks it to come forward and then ends.
class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  // `dir` defaults to the per-user runtime directory (mode 0700).
  explicit SingleInstance(QString dir = {}, QString name = QStringLiteral("tolm3000"));
  ~SingleInstance() override;
  Q_DISABLE_COPY_MOVE(SingleInstance)

  // True when no other copy runs; this copy then holds the name. False after the running copy
  // was asked to come forward, or when it could not be reached (it is starting or closing).
  // Needs no application object, so that a second copy ends without touching the display.
  bool TryBecomeFirst();
  // After TryBecomeFirst() returned true and the application object exists: accept requests.
  void Listen();

 signals:
  void activationRequested();

 private:
  QString dir_;
  QString name_;
  std::unique_ptr<QLockFile> lock_;
  int listen_fd_ = -1;
  QSocketNotifier* listener_ = nullptr;
};

}  // namespace tolm3::ui
