/*
 * Listens for the gateway's notice datagrams on a UDP port from a worker thread. Start opens the
 * socket once and runs Run on a new thread; Stop wakes the socket and joins it, and the destructor
 * calls Stop. Run accepts datagrams only from the address that equals the record's server text.
 * For a session-ending notice it sends a disconnect to both the main window and the login page,
 * and for each accepted datagram it passes the notice text on.
 */
#include "keepalive/notice_listener.h"

#include <array>
#include <string>

#include "core/endpoints.h"
#include "core/ipv4_text.h"
#include "keepalive/notice.h"
#include "platform/text_codec.h"
#include "platform/udp.h"

namespace tolm3 {
namespace {

// After a failed receive, wait this long before the next so a broken socket cannot spin a core.
constexpr int kFailurePauseMs = 100;

const char* StartupFailureText(UdpListener::OpenStatus status) {
  switch (status) {
    case UdpListener::OpenStatus::kInitFailed: return "监听初始化失败";
    case UdpListener::OpenStatus::kSocketFailed: return "SOCKET创建失败";
    case UdpListener::OpenStatus::kBindFailed: return "SOCKET 绑定失败";
    case UdpListener::OpenStatus::kOk: break;
  }
  return nullptr;
}

}  // namespace

NoticeListener::NoticeListener(std::shared_ptr<SessionDelivery> delivery, SettingsRecord& record,
                               std::optional<std::uint16_t> port)
    : delivery_(std::move(delivery)), record_(record), requested_port_(port) {}

NoticeListener::~NoticeListener() { Stop(); }

void NoticeListener::Start() {
  // started_ is never reset, so after Stop a second Start does nothing.
  if (started_) return;
  started_ = true;
  socket_ = OpenUdpListener(requested_port_.value_or(ActiveEndpoints().notice));
  // port_ is set before the thread starts, so readers see it as soon as Start returns.
  port_.store(socket_->port());
  thread_ = std::thread([this] { Run(); });
}

void NoticeListener::Stop() {
  if (socket_) socket_->Wake();
  if (thread_.joinable()) thread_.join();
}

void NoticeListener::Run() {
  // An open failure is shown once and ends the thread, so Stop then only joins.
  if (const char* failure = StartupFailureText(socket_->status())) {
    delivery_->MessageBox(Gbk(failure), {}, MsgIcon::kNone, MsgButtons::kOk);
    return;
  }
  std::array<std::uint8_t, kNoticeDatagramLimit> buffer;
  for (;;) {
    std::size_t size = 0;
    std::uint32_t sender = 0;
    const auto result = socket_->Receive(buffer.data(), buffer.size(), &size, &sender);
    if (result == UdpListener::ReceiveResult::kWoken) return;
    if (result == UdpListener::ReceiveResult::kFailed) {
      // WaitWoken serves as both the pause after a failure and the stop check, and a wake during
      // the pause ends the loop.
      if (socket_->WaitWoken(kFailurePauseMs)) return;
      continue;
    }
    // The sender is compared as dotted text with the server setting, which is read again for each
    // datagram.
    if (FormatDottedQuad(sender) == record_.Get(&SettingsImage::server)) {
      const ParsedNotice notice =
          ParseNotice(std::string_view(reinterpret_cast<const char*>(buffer.data()), size));
      if (notice.EndsSession()) {
        delivery_->Send(Target::kMainWindow, SESSION_DISCONNECTED);
        delivery_->Send(Target::kLoginPage, SESSION_DISCONNECTED);
      }
      delivery_->Send(Target::kMainWindow, SESSION_NOTICE, notice.text);
    }
    // Counts every received datagram, including those from other senders that were ignored.
    handled_.fetch_add(1);
  }
}

}  // namespace tolm3
