/*
 * Colours pages and their labels through palettes, and registers the bundled Qt resources once per
 * process.
 */
#include "ui/look.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

// Kept outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void InitTolm3Resources() { Q_INIT_RESOURCE(resources); }

namespace tolm3::ui {

void ApplyLook(QWidget* window, const QColor& background) {
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, background);
  window->setPalette(palette);
  window->setAutoFillBackground(true);
  for (QLabel* label : window->findChildren<QLabel*>()) {
    // Labels that carry a pixmap, such as the banner, keep the page colour.
    if (label->pixmap().isNull()) {
      QPalette p = label->palette();
      p.setColor(QPalette::Window, kStaticBackground);
      label->setPalette(p);
      label->setAutoFillBackground(true);
    }
  }
}

void InitResources() {
  // The static initialiser runs the registration once, on the first call.
  static const bool done = (InitTolm3Resources(), true);
  (void)done;
}

}  // namespace tolm3::ui
