// A Qt widget program that starts as Tolvane does but without its guard:
// it shows a window and ends half a second later. Whatever plugin its
// environment or command line offers, it loads.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.show();
  QTimer::singleShot(500, &app, &QApplication::quit);
  return QApplication::exec();
}
