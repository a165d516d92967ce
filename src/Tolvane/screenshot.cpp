// Renders the window offscreen and saves its two views as PNG files, for a
// person to look at: tolvane-screenshot <output directory>.
// Nothing is opened and the clock is never touched: the port list and the
// log of the third picture are made-up examples.

#include <QApplication>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "frm_main_form.h"
#include "frm_main_picture.h"
#include "picture_folder.h"
#include "platform/Clock.h"
#include "platform/SerialPortMap.h"

namespace {

bool Save(QWidget& window, const PictureFolder& folder, const char* name) {
  const QString file = QString::fromLatin1(name);
  const QString path = folder.PathOf(file);
  if (!folder.Save(WindowPicture(window), file)) {
    std::fprintf(stderr, "tolvane-screenshot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  const PictureFolder dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  if (!dir.problem().empty()) {
    std::fprintf(stderr, "tolvane-screenshot: %s\n", dir.problem().c_str());
    return 1;
  }
  InstallFontSubstitutes();

  const std::unique_ptr<platform::Clock> clock = platform::MakeDryRunClock(std::cerr);
  FormSeams seams;
  seams.clock = clock.get();
  seams.screenSize = [] { return QSize(1920, 1080); };
  // As a user sees it: in a frame like a window manager's.
  seams.frameExtents = [](QWidget&) { return std::optional<QMargins>(kDrawnFrame); };
  bool examples = false;
  seams.readPortMap = [&examples] {
    platform::SerialPortList map;
    if (examples) {
      map.entries = {{"USB Serial Device (ttyACM0)", "COM200"},
                     {"Prolific Technology Inc. USB-Serial Controller D (ttyUSB0)", "COM100"},
                     {"Virtual Serial Port", "COM7"}};
    }
    return map;
  };

  bool ok = true;
  {
    Tform_main window(seams);
    window.Timer_start->stop();
    window.Timer_hanyou->stop();
    window.show();
    ok = Save(window, dir, "compact.png") && ok;
    window.Label1DblClick(&window);
    ok = Save(window, dir, "expanded.png") && ok;
  }
  {
    examples = true;
    Tform_main window(seams);
    window.Timer_start->stop();
    window.Timer_hanyou->stop();
    window.show();
    window.Label1DblClick(&window);
    for (int n = 5; n <= 8; ++n) {
      window.Memo1->appendPlainText(
          QStringLiteral(
              "%1 $GNGGA,03152%2.00,3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,39.6,M,,*7F")
              .arg(n, 3, 10, QLatin1Char('0'))
              .arg(n));
    }
    window.Panel_utc->SetCaption(QStringLiteral("12:15:28"));
    window.Panel_pc->SetCaption(QStringLiteral("12:15:28"));
    window.Panel_start->SetColor(QColor(0, 160, 0));
    window.Panel_start->SetCaption(QStringLiteral("成功"));
    ok = Save(window, dir, "example.png") && ok;
  }
  return ok ? 0 : 1;
}
