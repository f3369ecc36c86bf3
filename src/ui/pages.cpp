/*
 * Builds the setting, network and online pages as bare widgets that carry only their object names
 * and background look, with no child controls.
 */
#include "ui/pages.h"

#include "ui/look.h"

namespace tolm3::ui {

CSetingPage::CSetingPage(QWidget* parent) : QWidget(parent) {
  setObjectName("settingPage");
  ApplyLook(this, kPageBackground);
}

CNetworkPage::CNetworkPage(QWidget* parent) : QWidget(parent) {
  setObjectName("networkPage");
  ApplyLook(this, kPageBackground);
}

COnlinePage::COnlinePage(QWidget* parent) : QWidget(parent) {
  setObjectName("onlinePage");
  ApplyLook(this, kStaticBackground);
}

}  // namespace tolm3::ui
