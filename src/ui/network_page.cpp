/*
 * Builds the network page's grid of eight read-only texts and runs its two slow actions on workers
 * through RunOffUi and the page's mailbox. The lease refresh is a two-stage chain: a worker renews
 * the lease, then FinishRefresh inspects a snapshot of the record on a second worker and copies
 * back only the network fields before redisplaying them. The diagnosis works from the texts the
 * page shows and writes a report whose path it offers to open. busy_ keeps both buttons off from
 * the click until the last stage's result arrives.
 */
#include "ui/network_page.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "netinfo/adapter_inspection.h"
#include "platform/lease_refresh.h"
#include "platform/text_codec.h"
#include "ui/look.h"
#include "ui/message_box.h"
#include "ui/off_ui.h"

namespace tolm3::ui {
namespace {

QString FromGbk(const std::string& gbk) { return QString::fromUtf8(GbkToUtf8(gbk)); }

// The record's fields in the page's order of display texts.
constexpr char (SettingsImage::*kFields[])[16] = {
    &SettingsImage::ip, &SettingsImage::mask, &SettingsImage::gateway,
    &SettingsImage::dns1, &SettingsImage::dns2, &SettingsImage::dhcp_server,
};

// Copies what an inspection may have written, and nothing else, into the live record.
void TakeNetworkFields(const SettingsImage& from) {
  // Only these fields come from the inspected copy; every other field of the live record keeps its
  // current value rather than the snapshot's.
  Settings().Update([&](SettingsImage& to) {
    for (auto field : kFields) std::memcpy(to.*field, from.*field, sizeof(to.*field));
    std::memcpy(to.mac, from.mac, sizeof to.mac);
    std::memcpy(to.adapter_description, from.adapter_description, sizeof to.adapter_description);
  });
}

}  // namespace

NetworkPageParts DefaultNetworkPageParts() {
  NetworkPageParts parts;
  parts.refresh_lease = [] {
    // A negative index means no interface was found, and the refresh is skipped.
    const std::int32_t index = FindDefaultRouteInterface();
    if (index >= 0) RefreshAddressLease(index);
  };
  // The inspection's int result is passed on, but FinishRefresh ignores it.
  parts.inspect = [](SettingsRecord& record) { return InspectAdapter(record); };
  parts.open_report = [](const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(path.c_str())));
  };
  return parts;
}

CNetworkPage::CNetworkPage(QWidget* parent)
    : QWidget(parent), parts_(DefaultNetworkPageParts()), mailbox_(std::make_shared<UiMailbox>(this)) {
  setObjectName("networkPage");

  static const char* const kNames[kFieldCount] = {"adapterDescription", "ip",   "mask",       "gateway",
                                                  "dns1",               "dns2", "dhcpServer", "mac"};
  static const char* const kLabels[kFieldCount] = {"网卡：", "IP：", "掩码：", "网关：",
                                                   "DNS：",  "DNS：", "DHCP：", "MAC："};
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(9);
  grid->setColumnStretch(1, 1);
  for (int i = 0; i < kFieldCount; ++i) {
    // Each value reads Static until the first showing or a refresh replaces it.
    values_[i] = new QLabel(QStringLiteral("Static"), this);
    values_[i]->setObjectName(kNames[i]);
    values_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* label = new QLabel(QString::fromUtf8(kLabels[i]), this);
    // The adapter text fills rows 0 and 1 across both columns, so the other fields (i from 1 to 7)
    // sit one row lower, at row i + 1: the IP at row 2 and the MAC at row 8.
    if (i == kAdapter) {
      // The description takes a line of its own under its label, wrapped over two.
      values_[i]->setWordWrap(true);
      values_[i]->setMinimumHeight(2 * values_[i]->fontMetrics().height());
      values_[i]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      grid->addWidget(label, 0, 0, 1, 2);
      grid->addWidget(values_[i], 1, 0, 1, 2);
    } else {
      grid->addWidget(label, i + 1, 0);
      grid->addWidget(values_[i], i + 1, 1);
    }
  }

  check_ = new QPushButton(QStringLiteral("检测网络"), this);
  check_->setObjectName("checkNetwork");
  refresh_ = new QPushButton(QStringLiteral("刷新IP地址"), this);
  refresh_->setObjectName("refreshIp");
  status_ = new QLabel(this);
  status_->setObjectName("networkStatus");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 10);
  layout->addLayout(grid);
  layout->addSpacing(18);
  layout->addWidget(check_, 0, Qt::AlignLeft);
  layout->addSpacing(8);
  layout->addWidget(refresh_, 0, Qt::AlignLeft);
  layout->addStretch();
  layout->addWidget(status_);

  connect(check_, &QPushButton::clicked, this, &CNetworkPage::OnCheckNetwork);
  connect(refresh_, &QPushButton::clicked, this, &CNetworkPage::OnRefreshIp);
  ApplyLook(this, kPageBackground);
}

// Closing the mailbox first means that a worker finishing after the page is gone has its result
// dropped, instead of calling into a deleted page.
CNetworkPage::~CNetworkPage() { mailbox_->Close(); }

void CNetworkPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The texts are those of the page's first showing or of the last refresh, as in the record
  // at that moment; selecting the tab again does not reload them.
  if (!initialised_) {
    initialised_ = true;
    UpdateNetworkDisplay();
  }
}

// Reads one snapshot so the eight texts agree with each other. It keeps the raw GBK strings in
// texts_ for the diagnosis and converts them for display. Setting initialised_ here means a
// refresh finished before the first showing stops showEvent from loading again.
void CNetworkPage::UpdateNetworkDisplay() {
  const SettingsImage image = Settings().Snapshot();
  texts_[kIp] = TextOf(image.ip);
  texts_[kMask] = TextOf(image.mask);
  texts_[kGateway] = TextOf(image.gateway);
  texts_[kAdapter] = TextOf(image.adapter_description);
  texts_[kDhcp] = TextOf(image.dhcp_server);
  texts_[kMac] = TextOf(image.mac);
  texts_[kDns1] = TextOf(image.dns1);
  texts_[kDns2] = TextOf(image.dns2);
  for (int i = 0; i < kFieldCount; ++i) values_[i]->setText(FromGbk(texts_[i]));
  initialised_ = true;
}

void CNetworkPage::SetBusy(bool busy) {
  busy_ = busy;
  check_->setEnabled(!busy);
  refresh_->setEnabled(!busy);
}

void CNetworkPage::OnRefreshIp() {
  // Ignores clicks while either action runs, since both share busy_ and the status line.
  if (busy_) return;
  // The refresh rewrites the record's network fields, which a session relies on.
  if (SessionOpen(Settings().Uid())) {
    MessageBox::Show(window(), QStringLiteral("请先断开连接！"), QStringLiteral("提示"), MsgIcon::kInformation,
                     MsgButtons::kOk);
    return;
  }
  if (MessageBox::Show(window(), QStringLiteral("是否要重新获取IP地址？"), QStringLiteral("IP刷新"),
                       MsgIcon::kQuestion, MsgButtons::kYesNo) != MsgAnswer::kYes) {
    return;
  }
  status_->setText(QStringLiteral("正在刷新IP地址，请稍候..."));
  SetBusy(true);
  RunOffUi(
      mailbox_,
      [refresh = parts_.refresh_lease] {
        if (refresh) refresh();
        return true;
      },
      [this](bool) {
        // The confirmation box comes first, and the inspection starts only after it is dismissed;
        // the buttons stay off throughout.
        MessageBox::Show(window(), QStringLiteral("IP地址已刷新"), QString(), MsgIcon::kNone, MsgButtons::kOk);
        FinishRefresh();
      });
}

void CNetworkPage::FinishRefresh() {
  // The inspection runs on a copy of the record, so the worker never touches the live one;
  // fields it does not reach keep their earlier values.
  RunOffUi(
      mailbox_,
      [inspect = parts_.inspect, image = Settings().Snapshot()] {
        SettingsRecord scratch;
        scratch.Replace(image);
        if (inspect) inspect(scratch);
        return scratch.Snapshot();
      },
      [this](SettingsImage inspected) {
        TakeNetworkFields(inspected);
        UpdateNetworkDisplay();
        status_->clear();
        SetBusy(false);
      });
}

void CNetworkPage::OnCheckNetwork() {
  if (busy_) return;
  status_->setText(QStringLiteral("开始检测网络，请稍候..."));
  SetBusy(true);
  struct Done {
    std::string path;
  };
  RunOffUi(
      mailbox_,
      [session_open = SessionOpen(Settings().Uid()), server = Settings().Get(&SettingsImage::server),
       ip = texts_[kIp], gateway = texts_[kGateway], dns1 = texts_[kDns1], dns2 = texts_[kDns2],
       ping = parts_.ping, place = parts_.report_place] {
        const std::string report = RunNetworkDiagnosis(session_open, server, ip, gateway, dns1, dns2, ping);
        Done done;
        AppendDiagnosisReport(report, done.path, place);
        return done;
      },
      [this](Done done) {
        status_->clear();
        SetBusy(false);
        // The path is read as local 8-bit text for the box; open_report receives the raw string
        // unchanged.
        const QString path = QString::fromLocal8Bit(done.path.c_str());
        // The line break is the platform's own.
        if (MessageBox::Show(window(), QStringLiteral("检测结果已写入:%1\n是否要查看？").arg(path),
                             QStringLiteral("查看"), MsgIcon::kNone, MsgButtons::kYesNo) == MsgAnswer::kYes &&
            parts_.open_report) {
          parts_.open_report(done.path);
        }
      });
}

}  // namespace tolm3::ui
