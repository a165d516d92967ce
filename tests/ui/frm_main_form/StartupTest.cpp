// Start-up, the two views, port discovery and selection, the GPS start and
// stop, the exception report and the end of a run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMargins>
#include <QMouseEvent>
#include <QPushButton>
#include <QRect>
#include <QTimer>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "FormFixture.h"

namespace ui_test {
namespace {

const QString kOpenFailed = QStringLiteral("ポートをオープンできませんでした");

void DoubleClick(QWidget* widget) {
  const QPointF at(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QMouseEvent twice(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
  QApplication::sendEvent(widget, &twice);
  QApplication::sendEvent(widget, &release);
}

platform::SerialPortList MapOf(const std::vector<std::pair<std::string, std::string>>& devices) {
  platform::SerialPortList map;
  for (const auto& [device, port] : devices) {
    map.entries.push_back({device, port});
  }
  return map;
}

// --- views and placement -----------------------------------------------------

struct PlacementCase {
  QSize screen;
  QPoint compactAt;
};

void PrintTo(const PlacementCase& c, std::ostream* out) {
  *out << c.screen.width() << "x" << c.screen.height();
}

class PlacementTest : public FormTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, CompactAtTheBottomRightThenExpandedInPlace) {
  screen = GetParam().screen;
  Tform_main& window = ShownForm();
  EXPECT_EQ(window.OuterSize(), QSize(453, 299));
  EXPECT_EQ(window.frameGeometry().topLeft(), GetParam().compactAt);
  EXPECT_EQ(window.minimumSize(), window.maximumSize());

  DoubleClick(window.Label1);
  EXPECT_EQ(window.OuterSize(), QSize(653, 687));
  EXPECT_EQ(window.frameGeometry().topLeft(), GetParam().compactAt);
  EXPECT_EQ(window.minimumSize(), window.maximumSize());

  // One way only: a second double-click changes nothing.
  DoubleClick(window.Label1);
  EXPECT_EQ(window.OuterSize(), QSize(653, 687));
}

INSTANTIATE_TEST_SUITE_P(Screens, PlacementTest,
                         ::testing::Values(PlacementCase{{1920, 1080}, {1457, 751}},
                                           PlacementCase{{1366, 768}, {903, 439}},
                                           PlacementCase{{3840, 2160}, {3377, 1831}}));

using StartupTest = FormTest;

// --- the window manager's frame ------------------------------------------------
// Offscreen, Qt's own frame is 2 pixels all round; a window manager's frame
// (left, top, right, bottom) comes through the seam when a test says so.

class FrameTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    frameExtents = [this](QWidget&) { return frame; };
  }

  // The window manager says the frame is now `now`: where the inner area goes.
  QRect Reframe(Tform_main& window, std::optional<QMargins> now) {
    frame = now;
    window.FrameChanged();
    return window.geometry();
  }

  std::optional<QMargins> frame;
};

TEST_F(FrameTest, AFrameAnnouncedBeforeMappingShapesTheViewsFromTheStart) {
  frame = QMargins(1, 20, 1, 1);
  Tform_main& window = ShownForm();
  // The outer 453 x 299 at 1457, 751: the inner area is what the frame leaves.
  EXPECT_EQ(window.geometry(), QRect(1458, 771, 451, 278));
  EXPECT_EQ(window.OuterSize(), QSize(453, 299));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());

  // The decoration switched off, then a thicker frame: the same outer window.
  EXPECT_EQ(Reframe(window, QMargins(0, 0, 0, 0)), QRect(1457, 751, 453, 299));
  EXPECT_EQ(Reframe(window, QMargins(4, 24, 4, 4)), QRect(1461, 775, 445, 271));

  DoubleClick(window.Label1);
  EXPECT_EQ(window.geometry(), QRect(1461, 775, 645, 659));
  EXPECT_EQ(window.OuterSize(), QSize(653, 687));
}

TEST_F(FrameTest, AFrameKnownOnlyOnceMappedRefitsTheViewAndAMovedWindowStaysPut) {
  Tform_main& window = ShownForm();
  EXPECT_EQ(window.geometry(), QRect(1459, 753, 449, 295));  // Qt's own 2 pixels
  EXPECT_EQ(Reframe(window, QMargins(1, 20, 1, 1)), QRect(1458, 771, 451, 278));

  // The user drags the window; nothing changes until the frame does, and then
  // the window keeps the place the user gave it.
  window.setGeometry(QRect(QPoint(101, 70), window.size()));
  EXPECT_EQ(Reframe(window, QMargins(1, 20, 1, 1)), QRect(101, 70, 451, 278));
  EXPECT_EQ(Reframe(window, QMargins(4, 24, 4, 4)), QRect(104, 74, 445, 271));
  DoubleClick(window.Label1);
  EXPECT_EQ(window.geometry(), QRect(104, 74, 645, 659));
}

TEST_F(StartupTest, MinimiseTimerMinimisesOnceAndStops) {
  Tform_main& window = ShownForm();
  window.Timer2->start();
  window.Timer2Timer(window.Timer2);
  EXPECT_FALSE(window.Timer2->isActive());
  EXPECT_TRUE(window.isMinimized());
}

// --- port listing and selection -------------------------------------------

struct SelectionCase {
  std::vector<std::pair<std::string, std::string>> devices;
  int serialIndex;    // after the show handler and after "自動選択"
  int prolificIndex;  // after a GPS start; -1: nothing found
};

void PrintTo(const SelectionCase& c, std::ostream* out) {
  *out << c.devices.size() << " devices, Serial at " << c.serialIndex << ", Prolific at "
       << c.prolificIndex;
}

class SelectionTest : public FormTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, ListsInMapOrderAndSelectsByName) {
  const SelectionCase& c = GetParam();
  portMap = [&c] { return MapOf(c.devices); };
  // Nothing behind the names may ever be opened: an empty private map.
  platform::test::PtyPort isolation(90);
  ASSERT_TRUE(isolation.ok()) << isolation.error();
  Tform_main& window = ShownForm();

  QStringList devices;
  QStringList portNames;
  for (const auto& [device, port] : c.devices) {
    devices << QString::fromStdString(device);
    portNames << QString::fromStdString(port);
  }
  EXPECT_EQ(Items(window.ListBox2), devices);
  EXPECT_EQ(Items(window.ListBox1), portNames);
  EXPECT_EQ(Selected(window.ListBox2), c.serialIndex);
  EXPECT_EQ(Selected(window.ListBox1), c.serialIndex);

  window.btn_gps->click();
  const int afterGps = c.prolificIndex >= 0 ? c.prolificIndex : c.serialIndex;
  EXPECT_EQ(Selected(window.ListBox2), afterGps);
  EXPECT_EQ(Selected(window.ListBox1), afterGps);

  window.btn_serial_selecr->click();
  EXPECT_EQ(Selected(window.ListBox2), c.serialIndex >= 0 ? c.serialIndex : afterGps);
  EXPECT_EQ(Selected(window.ListBox1), c.serialIndex >= 0 ? c.serialIndex : afterGps);
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SelectionTest,
    ::testing::Values(
        SelectionCase{{}, -1, -1},
        // The first "Serial" wins, the last "Prolific"; names are case-sensitive.
        SelectionCase{{{"usb serial adapter", "COM201"},
                       {"FTDI USB Serial Port", "COM202"},
                       {"Prolific PL2303", "COM203"},
                       {"Bluetooth Serial Link", "COM204"},
                       {"Prolific PL2303 #2", "COM205"},
                       {"prolific clone", "COM206"}},
                      1,
                      4},
        // One name with both words counts for both searches.
        SelectionCase{{{"Modem", "COM207"}, {"Prolific USB-to-Serial Comm Port", "COM208"}}, 1, 1},
        SelectionCase{{{"Modem", "COM209"}, {"serial", "COM210"}}, -1, -1}));

// A click on a list's row, keys held as given.
void ClickRow(QListWidget* list, int row, Qt::KeyboardModifiers modifiers) {
  const QPointF at = list->visualItemRect(list->item(row)).center();
  const QPointF global = list->viewport()->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    modifiers);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      modifiers);
  QApplication::sendEvent(list->viewport(), &press);
  QApplication::sendEvent(list->viewport(), &release);
}

void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

// The user moves a list's selection but never takes it away, as in a list box
// of one selection: Ctrl+click and Ctrl+Space on the selected item leave it
// selected, where a plain Qt list would clear it.
TEST_F(StartupTest, TheUserMovesAListsSelectionButNeverClearsIt) {
  portMap = [] {
    return MapOf({{"FTDI USB Serial Port", "COM212"}, {"Bluetooth Serial Link", "COM213"}});
  };
  platform::test::PtyPort isolation(91);
  ASSERT_TRUE(isolation.ok()) << isolation.error();
  Tform_main& window = ShownForm();
  for (QListWidget* list :
       {static_cast<QListWidget*>(window.ListBox1), static_cast<QListWidget*>(window.ListBox2)}) {
    SCOPED_TRACE(list->objectName().toStdString());
    ASSERT_EQ(Selected(list), 0);
    ClickRow(list, 0, Qt::ControlModifier);
    EXPECT_EQ(Selected(list), 0);
    PressKey(list, Qt::Key_Space, Qt::ControlModifier, QStringLiteral(" "));
    EXPECT_EQ(Selected(list), 0);
    ClickRow(list, 1, Qt::ControlModifier);
    EXPECT_EQ(Selected(list), 1);
    ClickRow(list, 1, Qt::ControlModifier);
    EXPECT_EQ(Selected(list), 1);
    PressKey(list, Qt::Key_Space, Qt::ControlModifier, QStringLiteral(" "));
    EXPECT_EQ(Selected(list), 1);
  }
  // Each list is the user's own: nothing followed in the other one.
  EXPECT_EQ(Selected(window.ListBox1), 1);
  EXPECT_EQ(Selected(window.ListBox2), 1);
}

TEST_F(StartupTest, MapErrorKeepsWhatWasReadAndSkipsTheRestOfTheShow) {
  portMap = [] {
    platform::SerialPortList map = MapOf({{"FTDI USB Serial Port", "COM211"}});
    map.error = "reading the port map failed: Input/output error";
    return map;
  };
  Tform_main& window = ShownForm();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(Items(window.ListBox2), QStringList({"FTDI USB Serial Port"}));
  EXPECT_EQ(Items(window.ListBox1), QStringList({"COM211"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], QStringLiteral("reading the port map failed: Input/output error"));
  // The compact size came before the listing; placement and selection after.
  EXPECT_EQ(window.OuterSize(), QSize(453, 299));
  EXPECT_NE(window.frameGeometry().topLeft(), QPoint(1457, 751));
  EXPECT_EQ(Selected(window.ListBox1), -1);
}

// --- GPS start and stop ------------------------------------------------------

TEST_F(StartupTest, NoPortsTheGpsStartDoesNothing) {
  Tform_main& window = ShownForm();
  GpsReception& reception = window.reception;
  EXPECT_EQ(window.ListBox1->count(), 0);
  EXPECT_EQ(window.ListBox2->count(), 0);
  reception.gps_data = "$GNGGA,0315";
  window.Timer_start->start();
  window.Timer_startTimer(window.Timer_start);
  EXPECT_FALSE(window.Timer_start->isActive());
  EXPECT_TRUE(reception.gps_data.empty());
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(api.Opens(), 0);
  EXPECT_EQ(window.Panel_start->text(), QStringLiteral("起動"));
  EXPECT_EQ(PixelOf(window.Panel_start, 10, 10), QColor(0, 0, 160));
  EXPECT_TRUE(reports.empty());
}

TEST_F(StartupTest, GpsStartOpensTheLastProlificPort) {
  VirtualPorts& devices = Register({{3, "FTDI USB Serial Port"},
                                    {5, "Prolific USB-to-Serial Comm Port"},
                                    {12, "Prolific USB-to-Serial Comm Port #2"}});
  Tform_main& window = ShownForm();
  EXPECT_EQ(Items(window.ListBox1), QStringList({"COM3", "COM5", "COM12"}));
  EXPECT_EQ(Selected(window.ListBox1), 0);

  window.btn_gps->click();
  EXPECT_TRUE(reports.empty()) << reports.front().toStdString();
  EXPECT_EQ(sleeps, std::vector<std::uint32_t>({1000}));
  EXPECT_EQ(Selected(window.ListBox1), 2);
  EXPECT_EQ(Selected(window.ListBox2), 2);
  ASSERT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(window.Com1->PortNo(), 12);
  EXPECT_EQ(window.Panel_start->text(), QStringLiteral("待機"));
  EXPECT_EQ(PixelOf(window.Panel_start, 10, 10), QColor(120, 120, 0));

  // The receiver's line is the one that is open: what it sends arrives.
  ASSERT_TRUE(devices.Pty(12).WriteMaster("$GN"));
  EXPECT_TRUE(WaitFor([&] { return window.reception.gps_data == "$GN"; }));

  // "自動選択" moves both selections back to the first "Serial" device and
  // leaves reception alone.
  window.btn_serial_selecr->click();
  EXPECT_EQ(Selected(window.ListBox1), 0);
  EXPECT_EQ(Selected(window.ListBox2), 0);
  EXPECT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);

  // GPS STOP closes the port and nothing else.
  window.btn_gps_stop->click();
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(window.Panel_start->text(), QStringLiteral("待機"));
  EXPECT_EQ(Selected(window.ListBox1), 0);
  window.btn_gps_stop->click();  // closed already: nothing
  EXPECT_EQ(api.Closes(), 1);
  EXPECT_TRUE(reports.empty());
}

TEST_F(StartupTest, GpsGetWhileReceivingReopensThePort) {
  Register({{6, "Prolific USB-to-Serial Comm Port"}});
  Tform_main& window = ShownForm();
  GpsReception& reception = window.reception;
  window.btn_gps->click();
  ASSERT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  ASSERT_EQ(api.Opens(), 1);
  reception.gps_data = "$GNGGA,0315";
  reception.gps_data_cut = true;
  reception.time_set_count = 3;
  reception.recive_co = 7;

  window.btn_gps->click();
  EXPECT_EQ(sleeps, std::vector<std::uint32_t>({1000, 1000}));
  EXPECT_EQ(api.Closes(), 1);
  EXPECT_EQ(api.Opens(), 2);
  EXPECT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(window.Com1->PortNo(), 6);
  EXPECT_TRUE(reception.gps_data.empty());  // the partial sentence is gone
  EXPECT_FALSE(reception.gps_data_cut);     // and the next line starts whole
  EXPECT_EQ(reception.time_set_count, 3);   // the counters are not
  EXPECT_EQ(reception.recive_co, 7);
  EXPECT_TRUE(reports.empty());
}

TEST_F(StartupTest, TheStartTimerStartsReceptionOnceByItself) {
  Register({{8, "Prolific USB-to-Serial Comm Port"}});
  Tform_main& window = MakeForm();
  window.Timer_hanyou->stop();
  window.show();
  EXPECT_TRUE(WaitFor([&] { return window.Com1->Handle() != INVALID_HANDLE_VALUE; }));
  EXPECT_FALSE(window.Timer_start->isActive());
  EXPECT_EQ(window.Panel_start->text(), QStringLiteral("待機"));
  EXPECT_EQ(sleeps, std::vector<std::uint32_t>({1000}));
  EXPECT_EQ(api.Opens(), 1);
}

// A port that cannot be opened reaches the standard exception report, from a
// click as from the start timer; the window and its timers go on.
class OpenFailureTest : public FormTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OpenFailureTest, IsReportedAndTheWindowGoesOn) {
  const std::string portName = GetParam();
  portMap = [portName] { return MapOf({{"Prolific USB-to-Serial Comm Port", portName}}); };
  platform::test::PtyPort isolation(91);  // COM91 is the only port there is
  ASSERT_TRUE(isolation.ok()) << isolation.error();
  Tform_main& window = MakeForm();
  window.show();

  window.btn_gps->click();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], kOpenFailed);
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(window.Panel_start->text(), QStringLiteral("起動"));
  EXPECT_EQ(Selected(window.ListBox1), 0);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.Timer_hanyou->isActive());

  // The start timer's own attempt is reported the same way, once.
  EXPECT_TRUE(WaitFor([&] { return reports.size() == 2; }));
  EXPECT_EQ(reports.back(), kOpenFailed);
  EXPECT_FALSE(window.Timer_start->isActive());
  EXPECT_TRUE(window.Timer_hanyou->isActive());
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Ports, OpenFailureTest,
                         ::testing::Values("COM250",  // no such port
                                           "COM",     // no number: port -1
                                           "COMX1"));

// --- the end of a run ----------------------------------------------------------

class EndOfRunTest : public FormTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EndOfRunTest, The301stGeneralTickEndsTheProgram) {
  const bool receiving = GetParam();
  if (receiving) {
    Register({{9, "Prolific USB-to-Serial Comm Port"}});
  }
  Tform_main& window = ShownForm();
  if (receiving) {
    window.btn_gps->click();
    ASSERT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  }

  bool openAfter300 = false;
  bool visibleAfter300 = false;
  QTimer::singleShot(0, &window, [&] {
    for (int tick = 0; tick < 300; ++tick) {
      window.Timer_hanyouTimer(window.Timer_hanyou);
    }
    openAfter300 = window.Com1->Handle() != INVALID_HANDLE_VALUE;
    visibleAfter300 = window.isVisible();
    window.Timer_hanyouTimer();  // the 301st, as Qt calls it
  });
  QTimer::singleShot(std::chrono::seconds(30), [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QApplication::exec(), 0);  // the loop was told to end

  EXPECT_EQ(openAfter300, receiving);
  EXPECT_TRUE(visibleAfter300);
  EXPECT_EQ(start_co, 301);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Reception, EndOfRunTest, ::testing::Bool());

}  // namespace
}  // namespace ui_test
