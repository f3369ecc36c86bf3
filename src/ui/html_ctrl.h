#pragma once

#include <QHash>
#include <QTextBrowser>
#include <QUrl>
#include <memory>

namespace tolm3::ui {

class UiMailbox;

// The embedded web view: a text browser that fetches each address itself, off the UI thread
// (the page and its images, plain HTTP through our own client), and handles every link, so
// that an "app:" address is refused before anything loads. Other links are followed inside
// the view. A page that cannot be had leaves a plain message in the view.
class CHtmlCtrl : public QTextBrowser {
  Q_OBJECT
 public:
  explicit CHtmlCtrl(QWidget* parent = nullptr);
  ~CHtmlCtrl() override;
  Q_DISABLE_COPY_MOVE(CHtmlCtrl)

  // Starts loading `address`; a load still running is forgotten. False when the navigation
  // was refused or the address is not one the view can fetch.
  bool Navigate2(const QString& address);

  // The address of the page on show (or being replaced by a running load: see loading()).
  QUrl currentAddress() const { return current_; }
  bool loading() const { return loading_; }

  // Bounds of one load; tests shorten them.
  void SetTimeouts(long connect_ms, long total_ms) {
    connect_ms_ = connect_ms;
    total_ms_ = total_ms;
  }

 signals:
  // A load ended: the page is shown (ok) or the failure message is.
  void loadFinished(bool ok);
  // A navigation was refused before it started.
  void navigationRefused(const QString& address);

 protected:
  // Before each navigation; true cancels it. Refuses "app:" in any letter case.
  virtual bool OnBeforeNavigate2(const QString& address);
  // The rest of a refused "app:" address. This client has no such commands.
  virtual void OnAppCommand(const QString& command);

  QVariant loadResource(int type, const QUrl& name) override;

 private:
  struct Loaded;
  void OnLinkClicked(const QUrl& link);
  void Show(const Loaded& loaded);

  std::shared_ptr<UiMailbox> mailbox_;
  QUrl current_;
  QHash<QString, QByteArray> images_;  // by the address as written in the page and resolved
  quint64 generation_ = 0;
  bool loading_ = false;
  long connect_ms_ = 5000;
  long total_ms_ = 10000;
};

}  // namespace tolm3::ui
