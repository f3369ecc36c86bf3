#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "core/settings_record.h"
#include "netinfo/diagnosis.h"

class QLabel;
class QPushButton;

namespace tolm3::ui {

class UiMailbox;

// What the network page runs; each part is called on a worker thread except open_report.
struct NetworkPageParts {
  // Releases and renews the lease of the default-route interface (bounded in time).
  std::function<void()> refresh_lease;
  // Fills the network fields of the given record (InspectAdapter on the system by default).
  std::function<int(SettingsRecord&)> inspect;
  Pinger ping = PingHost;
  ReportPlace report_place;
  // Opens the report file in the user's viewer (QDesktopServices by default); UI thread.
  std::function<void(const std::string& path)> open_report;
};
NetworkPageParts DefaultNetworkPageParts();

// The "网络" page: what the adapter inspection found, the lease refresh and the diagnosis.
// Both buttons run their slow part on a worker, so the window keeps answering; the texts and
// boxes come in the same order as if they ran in place, and both buttons are off meanwhile.
class CNetworkPage final : public QWidget {
  Q_OBJECT
 public:
  explicit CNetworkPage(QWidget* parent = nullptr);
  ~CNetworkPage() override;
  Q_DISABLE_COPY_MOVE(CNetworkPage)

  void SetParts(NetworkPageParts parts) { parts_ = std::move(parts); }

  // Copies the eight network texts of the record into the page.
  void UpdateNetworkDisplay();
  void OnRefreshIp();
  void OnCheckNetwork();

  // True while a refresh or a diagnosis runs.
  bool busy() const { return busy_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  enum Field { kAdapter, kIp, kMask, kGateway, kDns1, kDns2, kDhcp, kMac, kFieldCount };

  void SetBusy(bool busy);
  void FinishRefresh();

  NetworkPageParts parts_;
  std::shared_ptr<UiMailbox> mailbox_;
  std::array<std::string, kFieldCount> texts_;  // the page's copy of the record's fields (GBK)
  std::array<QLabel*, kFieldCount> values_{};
  QPushButton* check_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QLabel* status_ = nullptr;
  bool initialised_ = false;
  bool busy_ = false;
};

}  // namespace tolm3::ui
