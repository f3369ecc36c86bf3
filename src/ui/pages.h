#pragma once

#include <QWidget>

namespace tolm3::ui {

// Pages whose contents come later; the main window already swaps them with the session.
class CSetingPage final : public QWidget {
  Q_OBJECT
 public:
  explicit CSetingPage(QWidget* parent = nullptr);
};

class CNetworkPage final : public QWidget {
  Q_OBJECT
 public:
  explicit CNetworkPage(QWidget* parent = nullptr);
};

class COnlinePage final : public QWidget {
  Q_OBJECT
 public:
  explicit COnlinePage(QWidget* parent = nullptr);
};

}  // namespace tolm3::ui
