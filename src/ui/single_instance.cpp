#include "ui/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace tolm3::ui {
namespace {

constexpr int kReachMs = 2000;
const QByteArray kShowRequest = "show\n";

QString RuntimeDir() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return dir;
}

}  // namespace

SingleInstance::SingleInstance(QString dir, QString name)
    : dir_(dir.isEmpty() ? RuntimeDir() : std::move(dir)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

bool SingleInstance::TryBecomeFirst() {
  const QString socket_path = QDir(dir_).filePath(name_);
  lock_ = std::make_unique<QLockFile>(socket_path + QStringLiteral(".lock"));
  lock_->setStaleLockTime(0);  // a lock is stale only when its holder is gone
  if (!lock_->tryLock(0)) {
    lock_.reset();
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    if (socket.waitForConnected(kReachMs)) {
      socket.write(kShowRequest);
      socket.waitForBytesWritten(kReachMs);
      socket.disconnectFromServer();
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kReachMs);
    }
    return false;
  }
  return true;
}

void SingleInstance::Listen() {
  if (!lock_ || server_) return;
  const QString socket_path = QDir(dir_).filePath(name_);
  // We hold the lock, so a socket file left here belongs to a copy that has died.
  QLocalServer::removeServer(socket_path);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Listening can fail (unwritable directory); the copy still runs, it just cannot be found.
  server_->listen(socket_path);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->readAll().contains('\n')) emit activationRequested();
        peer->disconnectFromServer();
      });
    }
  });
}

}  // namespace tolm3::ui
