// The window's tests need a QApplication before the first widget, on the
// offscreen platform, with the components' main loop on Qt's event loop as
// in the program.
#include <gtest/gtest.h>

#include <QApplication>

#include "QtMainLoop.h"
#include "frm_main_form.h"
#include "platform/MainLoop.h"

// Qt's own locks (futexes in an uninstrumented library) are invisible to the
// thread sanitizer, so the memory moves Qt makes under them look like races.
// Only used by sanitizer builds.
extern "C" const char* __tsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "called_from_lib:libQt6Core.so.6\n";
}

int main(int argc, char** argv) {
  // The window's times are Japan's unless a test picks another zone.
  qputenv("TZ", "Asia/Tokyo");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  // Only an explicit quit ends a run here: tests open and close many windows.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallFontSubstitutes();
  int result = 0;
  {
    QtMainLoop loop;
    platform::SetDefaultMainLoop(&loop);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
    platform::SetDefaultMainLoop(nullptr);
  }
  return result;
}
