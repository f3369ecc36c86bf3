#pragma once

#include <QByteArray>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/settings_record.h"

class QPushButton;
class QUrl;

namespace tolm3 {

// The key of the self-service password scrambling: TOLM3_SELF_SERVICE_KEY from the
// environment when it is 1..63 printable ASCII characters, else kSelfServiceKeyDefault.
std::string SelfServiceKey();

}  // namespace tolm3

namespace tolm3::ui {

class CHtmlCtrl;

// "http://<server>[:port]/user_info1.php?uid=<uid>&r=<now>": the port only when it is not 80;
// r is `now` as a signed 32-bit number, so loads in different seconds differ.
std::string OnlineInfoAddress(const std::string& server, std::int64_t uid, std::int64_t now,
                              std::uint16_t http_port);

// The self-service address: the user name as it stands, the password scrambled with `key`
// and form-encoded.
std::string SelfServiceAddress(const SettingsImage& image, std::string_view key, std::uint16_t web_port);

// How addresses are handed to the user's browser (QDesktopServices by default). Tests replace it.
using UrlOpener = std::function<void(const QUrl&)>;
void SetUrlOpener(UrlOpener opener);
void OpenInBrowser(const QUrl& url);

// Opens the self-service site for the user in the record, whether or not a session is open.
void OpenSelfService(QWidget* owner);

// The "查看" page, in the sheet while a session is open: the gateway's online-information
// page, loaded each time the tab is selected, and the self-service button.
class COnlinePage final : public QWidget {
  Q_OBJECT
 public:
  explicit COnlinePage(QWidget* parent = nullptr);
  Q_DISABLE_COPY_MOVE(COnlinePage)

  // Seconds since 1970; tests replace the clock.
  void SetClock(std::function<std::int64_t()> now) { now_ = std::move(now); }
  CHtmlCtrl* view() const { return view_; }

  void OnSetActive();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  CHtmlCtrl* view_ = nullptr;
  QPushButton* self_service_ = nullptr;
  std::function<std::int64_t()> now_;
};

}  // namespace tolm3::ui
