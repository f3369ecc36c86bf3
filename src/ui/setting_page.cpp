/*
 * Builds the settings page and loads its controls from the shared settings record each time the
 * page is shown. On Save, the controls are written back into the record. The check boxes and the
 * IPv4 field sit in one column; the IPv6 field stays hidden but is still loaded and saved. Save
 * and Restore first refuse while the record's uid has an open session, then ask for a yes/no
 * confirmation. Search and desktop-icon creation report through a BoxDelivery bound to this page,
 * and parts_ supplies the storage, probe, install and auto-start places they use.
 */
#include "ui/setting_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/text_codec.h"
#include "tolm3/build_settings.h"
#include "ui/box_delivery.h"
#include "ui/look.h"
#include "ui/message_box.h"

namespace tolm3::ui {
namespace {

// Field limits in characters; 15 fits the longest dotted IPv4 address, 255.255.255.255.
constexpr int kServerChars = 15;
constexpr int kServerV6Chars = 127;

// The record holds GBK text, and these helpers convert it to and from QString by way of UTF-8.
QString FromGbk(const std::string& gbk) { return QString::fromUtf8(GbkToUtf8(gbk)); }
std::string ToGbk(const QString& text) { return Utf8ToGbk(text.toUtf8().toStdString()); }

QCheckBox* CheckBox(QWidget* parent, const QString& text, const char* name) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  return box;
}

QPushButton* Button(QWidget* parent, const QString& text, const char* name) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFixedWidth(120);
  return button;
}

// Record flags are bytes: 1 when checked, 0 otherwise.
std::uint8_t Flag(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

}  // namespace

CSetingPage::CSetingPage(QWidget* parent) : QWidget(parent) {
  setObjectName("settingPage");

  save_password_ = CheckBox(this, QStringLiteral("保存密码"), "savePassword");
  auto_connect_ = CheckBox(this, QStringLiteral("自动连接"), "autoConnect");
  start_with_system_ = CheckBox(this, QStringLiteral("随系统启动"), "startWithSystem");
  drop_ = CheckBox(this, QStringLiteral("仅使用国内流量"), "drop");
  minimize_on_connect_ = CheckBox(this, QStringLiteral("连接后最小化窗口"), "minimizeOnConnect");

  auto* server_label = new QLabel(QStringLiteral("IPV4认证地址："), this);
  server_ = new QLineEdit(this);
  server_->setObjectName("server");
  server_->setEchoMode(QLineEdit::Password);
  server_->setMaxLength(kServerChars);
  // Never shown; the box still carries server_v6 in and out.
  server_v6_label_ = new QLabel(QStringLiteral("IPV6认证地址："), this);
  server_v6_label_->setObjectName("serverV6Label");
  server_v6_label_->hide();
  server_v6_ = new QLineEdit(this);
  server_v6_->setObjectName("serverV6");
  server_v6_->setMaxLength(kServerV6Chars);
  server_v6_->hide();

  QPushButton* search = Button(this, QStringLiteral("搜索认证地址"), "searchServer");
  QPushButton* save = Button(this, QStringLiteral("保存设置"), "saveSettings");
  QPushButton* desktop = Button(this, QStringLiteral("创建桌面图标"), "createDesktopIcon");
  QPushButton* restore = Button(this, QStringLiteral("恢复默认值"), "restoreDefaults");
  status_ = new QLabel(this);
  status_->setObjectName("settingStatus");
  version_ = new QLabel(QStringLiteral("版本：V%1").arg(kClientVersion), this);
  version_->setObjectName("version");
  version_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 14, 18, 10);
  layout->setSpacing(6);
  // The casts give the brace list a single element type, QWidget*, so the range-for can deduce it.
  for (QWidget* w : {static_cast<QWidget*>(save_password_), static_cast<QWidget*>(auto_connect_),
                     static_cast<QWidget*>(start_with_system_), static_cast<QWidget*>(drop_),
                     static_cast<QWidget*>(minimize_on_connect_)}) {
    layout->addWidget(w);
  }
  layout->addSpacing(6);
  layout->addWidget(server_label);
  layout->addWidget(server_);
  layout->addWidget(server_v6_label_);
  layout->addWidget(server_v6_);
  layout->addSpacing(8);
  for (QPushButton* b : {search, save, desktop, restore}) layout->addWidget(b, 0, Qt::AlignLeft);
  layout->addStretch();
  layout->addWidget(status_);
  layout->addWidget(version_);

  // clicked, not toggled: the couplings follow the user, not the loading from the record.
  connect(auto_connect_, &QCheckBox::clicked, this, &CSetingPage::OnAutoConnect);
  connect(start_with_system_, &QCheckBox::clicked, this, &CSetingPage::OnStartWithSystem);
  connect(save, &QPushButton::clicked, this, &CSetingPage::OnSaveSettings);
  connect(restore, &QPushButton::clicked, this, &CSetingPage::OnRestoreDefaults);
  connect(search, &QPushButton::clicked, this, &CSetingPage::OnSearchServer);
  connect(desktop, &QPushButton::clicked, this, &CSetingPage::OnCreateDesktopIcon);

  ApplyLook(this, kPageBackground);
  // Each check box fills its own background with the static colour, painted over the page colour
  // that ApplyLook set.
  for (QCheckBox* box : findChildren<QCheckBox*>()) {
    QPalette p = box->palette();
    p.setColor(QPalette::Window, kStaticBackground);
    box->setPalette(p);
    box->setAutoFillBackground(true);
  }
}

void CSetingPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Reloading on every show discards unsaved edits from an earlier visit and picks up changes made
  // elsewhere, such as a search result or a restore.
  OnSetActive();
}

void CSetingPage::OnSetActive() {
  // All controls are filled from this one copy, so they reflect a single state of the record.
  const SettingsImage image = Settings().Snapshot();
  server_->setText(FromGbk(TextOf(image.server)));
  server_v6_->setText(FromGbk(TextOf(image.server_v6)));
  auto_connect_->setChecked(image.auto_connect != 0);
  start_with_system_->setChecked(image.start_with_system != 0);
  drop_->setChecked(image.drop != 0);
  save_password_->setChecked(image.save_password != 0);
  minimize_on_connect_->setChecked(image.minimize_on_connect != 0);
}

bool CSetingPage::RefuseWhileConnected() {
  // Whether a session is open is judged from the record's uid; PrepareStartup sets it to -1, so
  // right after start-up nothing counts as open.
  if (!SessionOpen(Settings().Uid())) return false;
  MessageBox::Show(window(), QStringLiteral("请先断开连接！"), QStringLiteral("提示"), MsgIcon::kInformation,
                   MsgButtons::kOk);
  return true;
}

void CSetingPage::OnAutoConnect() {
  // Auto-connect needs the saved password, so checking it also checks Save password; unchecking it
  // leaves Save password as it was.
  if (auto_connect_->isChecked()) save_password_->setChecked(true);
}

void CSetingPage::OnStartWithSystem() {
  // The auto-start entry changes at the click, while the flag itself reaches the record only on
  // Save. Unchecking only removes the entry; checking first sets Save password and Auto-connect,
  // then registers it.
  if (!start_with_system_->isChecked()) {
    SetAutoStart(false, parts_.autostart);
    return;
  }
  save_password_->setChecked(true);
  auto_connect_->setChecked(true);
  SetAutoStart(true, parts_.autostart);
}

void CSetingPage::OnSaveSettings() {
  if (RefuseWhileConnected()) return;
  if (MessageBox::Show(window(), QStringLiteral("是否要保存设置？"), QStringLiteral("保存设置"),
                       MsgIcon::kQuestion, MsgButtons::kYesNo) != MsgAnswer::kYes) {
    return;
  }
  // The texts are cut to the field limits in characters before the GBK conversion; for example, 20
  // typed characters keep the first 15.
  const std::string server = ToGbk(server_->text().left(kServerChars));
  const std::string server_v6 = ToGbk(server_v6_->text().left(kServerV6Chars));
  Settings().Update([&](SettingsImage& image) {
    image.auto_connect = Flag(auto_connect_);
    image.start_with_system = Flag(start_with_system_);
    image.drop = Flag(drop_);
    image.minimize_on_connect = Flag(minimize_on_connect_);
    image.save_password = Flag(save_password_);
    // An empty box keeps the stored address; the address is stored as typed.
    if (!server.empty()) SetText(image.server, server);
    if (!server_v6.empty()) SetText(image.server_v6, server_v6);
  });
  SaveSettings(Settings(), parts_.storage);
}

void CSetingPage::OnRestoreDefaults() {
  if (RefuseWhileConnected()) return;
  if (MessageBox::Show(window(), QStringLiteral("记忆的数据将被清除，是否要恢复默认设置？"),
                       QStringLiteral("恢复"), MsgIcon::kQuestion, MsgButtons::kYesNo) != MsgAnswer::kYes) {
    return;
  }
  // An empty parts_.default_server falls back to the built-in kDefaultServer.
  ResetSettings(Settings(), parts_.storage,
                parts_.default_server.empty() ? std::string(kDefaultServer) : parts_.default_server);
  MessageBox::Show(window(), QStringLiteral("已恢复至原始状态，请重新启动客户端。"), QString(), MsgIcon::kNone,
                   MsgButtons::kOk);
}

void CSetingPage::OnSearchServer() {
  // The delivery and the view are locals destroyed when this method returns.
  BoxDelivery delivery(this);
  DiscoveryView view;
  // The callbacks receive GBK text. A found address only fills the IPv4 field and is written to
  // the record on the next Save, not here.
  view.set_status = [this](std::string_view text) { status_->setText(FromGbk(std::string(text))); };
  view.set_address = [this](std::string_view text) { server_->setText(FromGbk(std::string(text))); };
  tolm3::OnSearchServer(delivery, view, Settings(), parts_.storage, parts_.probe);
}

void CSetingPage::OnCreateDesktopIcon() {
  BoxDelivery delivery(this);
  SelfInstall(delivery, parts_.install);
}

}  // namespace tolm3::ui
