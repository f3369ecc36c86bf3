#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "core/session.h"
#include "ui/qt_delivery.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tolm3::ui {

// The longest user name or password that fits the settings record, in GBK bytes.
inline constexpr std::size_t kCredentialBytes = 63;

// Cuts a GBK text to at most `limit` bytes without splitting a two-byte character.
std::string CutGbk(const std::string& gbk, std::size_t limit);

// The "认证" page: user name and password, Connect and Disconnect, a status line. It checks
// the two fields, fills the settings record and asks the main window for a login or logout.
class CLoginPage final : public QWidget, public SessionReceiver {
  Q_OBJECT
 public:
  CLoginPage(std::shared_ptr<SessionDelivery> delivery, QWidget* parent = nullptr);
  Q_DISABLE_COPY_MOVE(CLoginPage)

  // Actions 3, 4 and 5; every other code is ignored.
  void OnSessionAction(int action, const std::string& text) override;

  void OnConnect();
  void OnDisconnect();

 private:
  void SetInputsEnabled(bool enabled);

  std::shared_ptr<SessionDelivery> delivery_;
  QLineEdit* username_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* minutes_ = nullptr;
  QLineEdit* mbytes_ = nullptr;
  QPushButton* connect_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace tolm3::ui
