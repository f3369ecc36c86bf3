#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "core/session.h"
#include "core/settings_record.h"

namespace tolm3 {

class UdpListener;

// Receives the gateway's notices on the notice port for as long as the object lives.
//
// Use from the UI: create one in the start-up sequence, call Start() once; destroy it (or call
// Stop()) before the process ends: Stop() wakes the waiting receive and joins the thread, so
// nothing it touches (the settings record, the delivery) is used after that.
//
// For each datagram from the address in the record's `server` (compared as inet_ntoa text,
// read afresh per datagram): number 0 sends SESSION_DISCONNECTED to the main window, then to
// the login page; then SESSION_NOTICE with the text goes to the main window. All sends are
// synchronous (Send), so at most one notice is in hand at any time.
class NoticeListener final {
 public:
  // `port`: empty means ActiveEndpoints().notice; tests pass 0 for any free port.
  NoticeListener(std::shared_ptr<SessionDelivery> delivery, SettingsRecord& record = Settings(),
                 std::optional<std::uint16_t> port = std::nullopt);
  ~NoticeListener();
  NoticeListener(const NoticeListener&) = delete;
  NoticeListener& operator=(const NoticeListener&) = delete;

  // Binds the socket and starts the thread; only the first call does anything. When the socket
  // cannot be made or bound, the thread shows the failure box, then ends; notices stay off
  // until the next start of the client.
  void Start();
  // Idempotent; returns once the thread has ended. It waits for a Send or MessageBox in
  // progress, so the UI calls it once its delivery no longer blocks (windows gone), never
  // while the UI thread still has to handle a send of this listener.
  void Stop();

  // The bound port, 0 before Start() or after a start-up failure.
  std::uint16_t port() const { return port_.load(); }
  // Datagrams taken from the socket and handled (dropped ones included).
  std::uint64_t handled() const { return handled_.load(); }

 private:
  void Run();

  std::shared_ptr<SessionDelivery> delivery_;
  SettingsRecord& record_;
  std::optional<std::uint16_t> requested_port_;
  std::unique_ptr<UdpListener> socket_;
  std::thread thread_;
  bool started_ = false;
  std::atomic<std::uint16_t> port_{0};
  std::atomic<std::uint64_t> handled_{0};
};

}  // namespace tolm3
