/*
 * Builds the two gateway web addresses and the online page. OnlineInfoAddress feeds the page's
 * embedded view each time it is shown while a session is open. SelfServiceAddress, with the key
 * from SelfServiceKey, goes to the user's browser through the replaceable opener.
 */
#include "ui/online_page.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>
#include <ctime>

#include "core/endpoints.h"
#include "core/session.h"
#include "protocol/credential_encoding.h"
#include "tolm3/build_settings.h"
#include "ui/html_ctrl.h"
#include "ui/look.h"

namespace tolm3 {

std::string SelfServiceKey() {
  constexpr std::size_t kMaxKey = 63;
  if (const char* value = std::getenv("TOLM3_SELF_SERVICE_KEY")) {
    const std::string_view key(value);
    // A key must be 1 to 63 characters, each above space and below DEL; an empty or unset
    // variable, or any blank or control character, falls back to the default.
    bool printable = !key.empty() && key.size() <= kMaxKey;
    for (char c : key) printable = printable && c > ' ' && c < 0x7f;
    if (printable) return std::string(key);
  }
  return kSelfServiceKeyDefault;
}

}  // namespace tolm3

namespace tolm3::ui {
namespace {

UrlOpener& Opener() {
  // Installed once; SetUrlOpener may replace it, and an empty replacement makes OpenInBrowser do
  // nothing.
  static UrlOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return opener;
}

}  // namespace

std::string OnlineInfoAddress(const std::string& server, std::int64_t uid, std::int64_t now,
                              std::uint16_t http_port) {
  std::string address = "http://" + server;
  if (http_port != 80) address += ":" + std::to_string(http_port);
  address += "/user_info1.php?uid=" + std::to_string(uid) +
             "&r=" + std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(now)));
  return address;
}

std::string SelfServiceAddress(const SettingsImage& image, std::string_view key, std::uint16_t web_port) {
  // The whole scrambled password is sent: the gateway decodes any length, so a long one is
  // not cut to a buffer's size.
  const std::string password = FormUrlEncode(ScrambleText(TextOf(image.password), key));
  // The server and user name are put in unescaped; only the password is form-encoded.
  return "http://" + TextOf(image.server) + ":" + std::to_string(web_port) +
         "/services1.php?checkid=" + kSelfServiceCheckId + "&user_login_name=" + TextOf(image.username) +
         "&user_password=" + password;
}

void SetUrlOpener(UrlOpener opener) { Opener() = std::move(opener); }

void OpenInBrowser(const QUrl& url) {
  if (Opener()) Opener()(url);
}

void OpenSelfService(QWidget*) {
  const std::string address = SelfServiceAddress(Settings().Snapshot(), SelfServiceKey(), ActiveEndpoints().web);
  // Tolerant parsing turns a blank or a GBK byte of the user name into its %-form, which is
  // what a browser would send for the same address; "&" and the rest stay as they are.
  OpenInBrowser(QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::TolerantMode));
}

COnlinePage::COnlinePage(QWidget* parent) : QWidget(parent) {
  setObjectName("onlinePage");
  // The default clock is the system's seconds since 1970; SetClock replaces it.
  now_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };

  view_ = new CHtmlCtrl(this);
  view_->setObjectName("onlineView");
  view_->setPlainText(QStringLiteral("未连接"));
  self_service_ = new QPushButton(QStringLiteral("自助服务"), this);
  self_service_->setObjectName("selfService");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 10);
  layout->addWidget(view_, 1);
  layout->addSpacing(12);
  layout->addWidget(self_service_, 0, Qt::AlignLeft);

  connect(self_service_, &QPushButton::clicked, this, [this] { OpenSelfService(this); });
  ApplyLook(this, kStaticBackground);
}

void COnlinePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  OnSetActive();
}

void COnlinePage::OnSetActive() {
  const std::int64_t uid = Settings().Uid();
  // Without an open session, the view keeps what it showed last.
  if (!SessionOpen(uid)) return;
  const std::string address =
      OnlineInfoAddress(Settings().Get(&SettingsImage::server), uid, now_(), ActiveEndpoints().http);
  view_->Navigate2(QString::fromStdString(address));
}

}  // namespace tolm3::ui
