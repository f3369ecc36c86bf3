/*
 * Builds the login page and turns its fields into settings. OnConnect converts the user name and
 * password to GBK, cuts them to kCredentialBytes and checks neither is empty. It then writes them,
 * with the two hidden limits, into the settings record and only afterwards posts SESSION_LOGIN to
 * the main window. Results come back through OnSessionAction as notices and connected or
 * disconnected actions. Saved credentials fill the fields once, at construction.
 */
#include "ui/login_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "core/settings_record.h"
#include "platform/text_codec.h"
#include "ui/look.h"
#include "ui/message_box.h"

namespace tolm3::ui {
namespace {

QString FromGbk(const std::string& gbk) { return QString::fromUtf8(GbkToUtf8(gbk)); }

std::string ToGbk(const QString& text) { return Utf8ToGbk(text.toUtf8().toStdString()); }

// Hidden limit fields: a signed decimal, 0 when empty or not a number.
std::int32_t ReadNumber(const QLineEdit* edit) {
  bool ok = false;
  // toInt fails on empty text, on non-digits and on values outside int, so "" and "12x" both give
  // 0.
  const int value = edit->text().toInt(&ok);
  return ok ? value : 0;
}

QLineEdit* HiddenLimit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  // The validator limits typing to digits, and empty is allowed. ReadNumber still copes with any
  // other text.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
  edit->hide();
  return edit;
}

}  // namespace

std::string CutGbk(const std::string& gbk, std::size_t limit) {
  std::size_t end = 0;
  while (end < gbk.size()) {
    const auto lead = static_cast<unsigned char>(gbk[end]);
    // A byte in 0x81–0xFE starts a two-byte character, except as the last byte, which counts
    // alone. For example, with limit 3 on "A" followed by two such characters, end goes 1, then 3,
    // then 5 > 3 stops, keeping 3 bytes.
    const std::size_t width = (lead >= 0x81 && lead <= 0xFE && end + 1 < gbk.size()) ? 2 : 1;
    // Stops at the first character that would cross the limit, so the result never ends in half a
    // character.
    if (end + width > limit) break;
    end += width;
  }
  return gbk.substr(0, end);
}

CLoginPage::CLoginPage(std::shared_ptr<SessionDelivery> delivery, QWidget* parent)
    : QWidget(parent), delivery_(std::move(delivery)) {
  setObjectName("loginPage");

  auto* banner = new QLabel(this);
  banner->setObjectName("banner");
  banner->setPixmap(QPixmap(QStringLiteral(":/tolm3/banner.png")));
  banner->setAlignment(Qt::AlignCenter);

  username_ = new QLineEdit(this);
  username_->setObjectName("username");
  password_ = new QLineEdit(this);
  password_->setObjectName("password");
  password_->setEchoMode(QLineEdit::Password);
  // Never shown; their values still travel in every login form.
  minutes_ = HiddenLimit(this, "minutes");
  mbytes_ = HiddenLimit(this, "mbytes");

  connect_ = new QPushButton(QStringLiteral("连接"), this);
  connect_->setObjectName("connect");
  disconnect_ = new QPushButton(QStringLiteral("断开"), this);
  disconnect_->setObjectName("disconnect");
  status_ = new QLabel(this);
  status_->setObjectName("status");
  status_->setAlignment(Qt::AlignCenter);

  auto* fields = new QGridLayout;
  fields->setContentsMargins(24, 0, 24, 0);
  fields->setVerticalSpacing(10);
  fields->addWidget(new QLabel(QStringLiteral("帐  号"), this), 0, 0);
  fields->addWidget(username_, 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("密  码"), this), 1, 0);
  fields->addWidget(password_, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(connect_);
  buttons->addSpacing(16);
  buttons->addWidget(disconnect_);
  buttons->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 10);
  layout->setSpacing(14);
  layout->addWidget(banner);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  layout->addWidget(status_);
  layout->addStretch();

  connect(connect_, &QPushButton::clicked, this, &CLoginPage::OnConnect);
  connect(disconnect_, &QPushButton::clicked, this, &CLoginPage::OnDisconnect);
  ApplyLook(this, kPageBackground);

  // Read once: the saved password fills the field only when save_password is set.
  const SettingsImage image = Settings().Snapshot();
  username_->setText(FromGbk(TextOf(image.username)));
  if (image.save_password) password_->setText(FromGbk(TextOf(image.password)));
}

void CLoginPage::OnConnect() {
  const std::int32_t mbytes = ReadNumber(mbytes_);
  const std::int32_t minutes = ReadNumber(minutes_);
  // Both fields are cut after conversion, so an over-long entry is shortened silently rather than
  // refused.
  const std::string username = CutGbk(ToGbk(username_->text()), kCredentialBytes);
  const std::string password = CutGbk(ToGbk(password_->text()), kCredentialBytes);
  // The checks run on the cut GBK text. When either field is empty, nothing is saved or posted.
  if (username.empty()) {
    MessageBox::Show(window(), QStringLiteral("请填写用户名"), QStringLiteral("错误"), MsgIcon::kError,
                     MsgButtons::kOk);
    username_->setFocus();
    return;
  }
  if (password.empty()) {
    MessageBox::Show(window(), QStringLiteral("请填写密码"), QStringLiteral("错误"), MsgIcon::kError,
                     MsgButtons::kOk);
    password_->setFocus();
    return;
  }
  // Written before the post, because the main window's SESSION_LOGIN handler reads these fields
  // from a fresh snapshot and drops the request if any is empty.
  Settings().Update([&](SettingsImage& image) {
    SetText(image.username, username);
    SetText(image.password, password);
    image.mbytes = mbytes;
    image.minutes = minutes;
  });
  delivery_->Post(Target::kMainWindow, SESSION_LOGIN);
}

void CLoginPage::OnDisconnect() { delivery_->Post(Target::kMainWindow, SESSION_LOGOUT); }

void CLoginPage::SetInputsEnabled(bool enabled) {
  // Disconnect is not in this list, so it stays usable while connected.
  for (QWidget* w : {static_cast<QWidget*>(connect_), static_cast<QWidget*>(username_),
                     static_cast<QWidget*>(password_), static_cast<QWidget*>(mbytes_),
                     static_cast<QWidget*>(minutes_)}) {
    w->setEnabled(enabled);
  }
}

void CLoginPage::OnSessionAction(int action, const std::string& text) {
  switch (action) {
    // Notice text arrives in GBK.
    case SESSION_NOTICE:
      status_->setText(FromGbk(text));
      break;
    case SESSION_CONNECTED:
      SetInputsEnabled(false);
      status_->setText(QStringLiteral("登录成功"));
      break;
    case SESSION_DISCONNECTED:
      SetInputsEnabled(true);
      status_->setText(QStringLiteral("已断开"));
      break;
    default:
      break;
  }
}

}  // namespace tolm3::ui
