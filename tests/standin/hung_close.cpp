// A window whose close hangs, under the program's closing signals: what a
// forced end does. It prints "ready" once the signals are taken, "closing"
// when its close begins (and then hangs there for a minute), and "last
// words" from the forced end's call, which with `hang` as its argument
// hangs instead.
#include <QApplication>
#include <QCloseEvent>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "signals.h"

namespace {

class HungClose final : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override {
    std::printf("closing\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    event->accept();
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool hang = argc > 1 && std::string(argv[1]) == "hang";
  HungClose window;
  CloseOnSignals(window);
  OnForcedEnd([hang] {
    if (hang) {
      std::this_thread::sleep_for(std::chrono::minutes(1));
    }
    std::printf("last words\n");
    std::fflush(stdout);
  });
  window.show();
  std::printf("ready\n");
  std::fflush(stdout);
  return QApplication::exec();
}
