// The yardstick of the whole-process UI benchmarks: the least a Qt Widgets window costs.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("tolm3-minimal"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("minimal"), &window));
  window.resize(300, 470);
  window.show();
  return app.exec();
}
