/*
 * Provides IPv4 UDP on POSIX: a listener bound on all interfaces that another thread can
 * interrupt, and a one-shot datagram sender. The listener pairs its socket with an eventfd. Wake
 * sets an atomic flag and signals the eventfd, so a Receive blocked in poll or a WaitWoken call
 * returns. Once woken, a listener stays woken.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/udp.h"

namespace tolm3 {
namespace {

class PosixUdpListener final : public UdpListener {
 public:
  // Each failing step records the stage that failed and leaves the later descriptors unopened. The
  // destructor closes whatever was opened.
  explicit PosixUdpListener(std::uint16_t port) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      status_ = OpenStatus::kInitFailed;
      return;
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      status_ = OpenStatus::kSocketFailed;
      return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      status_ = OpenStatus::kBindFailed;
      return;
    }
    socklen_t len = sizeof addr;
    // Port 0 lets the system pick a free port, and getsockname reads back the port actually bound.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
    status_ = OpenStatus::kOk;
  }

  ~PosixUdpListener() override {
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  OpenStatus status() const override { return status_; }
  std::uint16_t port() const override { return status_ == OpenStatus::kOk ? port_ : 0; }

  ReceiveResult Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t* size,
                        std::uint32_t* sender) override {
    *size = 0;
    *sender = 0;
    if (status_ != OpenStatus::kOk || woken_.load()) return ReceiveResult::kWoken;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // The poll has no time limit and watches both descriptors, so only a datagram, a Wake or an
    // error ends it.
    if (::poll(fds, 2, -1) < 0) return ReceiveResult::kFailed;
    // The flag is checked before the socket, so a wake takes priority even when a datagram is also
    // waiting.
    if (woken_.load()) return ReceiveResult::kWoken;
    if (!(fds[0].revents & POLLIN)) return ReceiveResult::kFailed;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // MSG_DONTWAIT: the poll said readable, but a receive must never block past a Wake().
    const ssize_t n = ::recvfrom(fd_, buffer, capacity, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) return ReceiveResult::kFailed;
    *size = static_cast<std::size_t>(n);
    if (from.sin_family == AF_INET) *sender = ntohl(from.sin_addr.s_addr);
    return ReceiveResult::kDatagram;
  }

  bool WaitWoken(int milliseconds) override {
    if (woken_.load()) return true;
    pollfd fd{wake_fd_, POLLIN, 0};
    ::poll(&fd, 1, milliseconds);
    return woken_.load();
  }

  void Wake() override {
    woken_.store(true);
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) {
      const ssize_t written = ::write(wake_fd_, &one, sizeof one);
      (void)written;  // a full counter is already a wake-up
    }
  }

 private:
  int fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
  OpenStatus status_ = OpenStatus::kInitFailed;
  std::atomic<bool> woken_{false};
};

}  // namespace

// address is in host byte order. Success means sendto accepted the whole datagram.
bool SendUdpDatagram(std::uint32_t address, std::uint16_t port, const void* data, std::size_t size) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  const ssize_t n = ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
  return n == static_cast<ssize_t>(size);
}

std::unique_ptr<UdpListener> OpenUdpListener(std::uint16_t port) {
  return std::make_unique<PosixUdpListener>(port);
}

}  // namespace tolm3
