#include "ui/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace tolm3::ui {
namespace {

constexpr int kReachMs = 2000;
constexpr char kShowRequest[] = "show\n";
// A request is one short line; a peer that sends more without one is dropped.
constexpr qsizetype kMaxRequest = 256;

QString RuntimeDir() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return dir;
}

// False when the path does not fit a socket address.
bool SocketAddress(const QString& path, sockaddr_un& addr) {
  const QByteArray native = QFile::encodeName(path);
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (native.isEmpty() || static_cast<std::size_t>(native.size()) >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
  return true;
}

// One accepted connection: reads up to the end of the request line, then closes.
class Peer final : public QObject {
 public:
  Peer(int fd, SingleInstance* owner) : QObject(owner), fd_(fd), notifier_(fd, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this, owner] { OnReadable(owner); });
  }
  ~Peer() override {
    notifier_.setEnabled(false);
    ::close(fd_);
  }
  Q_DISABLE_COPY_MOVE(Peer)

 private:
  void OnReadable(SingleInstance* owner) {
    char buffer[128];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n > 0) request_.append(buffer, n);
      if (request_.contains('\n')) emit owner->activationRequested();
      if (n <= 0 || request_.contains('\n') || request_.size() > kMaxRequest) break;
    }
    notifier_.setEnabled(false);
    deleteLater();
  }

  int fd_;
  QSocketNotifier notifier_;
  QByteArray request_;
};

}  // namespace

SingleInstance::SingleInstance(QString dir, QString name)
    : dir_(dir.isEmpty() ? RuntimeDir() : std::move(dir)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  if (listen_fd_ < 0) return;
  delete listener_;
  ::close(listen_fd_);
  // Still under the lock, so the socket file is ours to remove.
  QFile::remove(QDir(dir_).filePath(name_));
}

bool SingleInstance::TryBecomeFirst() {
  const QString socket_path = QDir(dir_).filePath(name_);
  lock_ = std::make_unique<QLockFile>(socket_path + QStringLiteral(".lock"));
  lock_->setStaleLockTime(0);  // a lock is stale only when its holder is gone
  if (lock_->tryLock(0)) return true;
  lock_.reset();

  sockaddr_un addr;
  if (!SocketAddress(socket_path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A first copy too busy to accept (or to take the request) is given this long.
  timeval reach{kReachMs / 1000, (kReachMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &reach, sizeof reach);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    // What is written stays queued for the first copy after we close.
    std::size_t sent = 0;
    while (sent < sizeof kShowRequest - 1) {
      const ssize_t n = ::send(fd, kShowRequest + sent, sizeof kShowRequest - 1 - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return false;
}

void SingleInstance::Listen() {
  if (!lock_ || listen_fd_ >= 0) return;
  const QString socket_path = QDir(dir_).filePath(name_);
  sockaddr_un addr;
  // Listening can fail (unwritable directory, path too long); the copy still runs, it just
  // cannot be found.
  if (!SocketAddress(socket_path, addr)) return;
  // We hold the lock, so a socket file left here belongs to a copy that has died.
  QFile::remove(socket_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  if (::chmod(addr.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    QFile::remove(socket_path);
    return;
  }
  listen_fd_ = fd;
  listener_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(listener_, &QSocketNotifier::activated, this, [this] {
    for (;;) {
      const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: all taken; anything else: try again on the next wake-up
      }
      new Peer(peer, this);
    }
  });
}

}  // namespace tolm3::ui
