#pragma once

#include <QColor>

class QWidget;

namespace tolm3::ui {

// The client's light colours: pages, and the background of their static texts and popups.
inline const QColor kPageBackground{239, 243, 255};
inline const QColor kStaticBackground{245, 252, 255};

// Paints `window` with `background` and every label inside it with kStaticBackground. Applied
// once when a page or popup is built; palettes cost nothing per paint, unlike a style sheet.
void ApplyLook(QWidget* window, const QColor& background);

// Makes the bundled icons, banner and sound available (the library is static).
void InitResources();

}  // namespace tolm3::ui
