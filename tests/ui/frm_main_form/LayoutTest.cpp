// The stored layout against the window's table of controls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <map>
#include <optional>

#include "FormFixture.h"
#include "frm_main_widgets.h"

namespace ui_test {
namespace {

// Compares the window, once built, with literal expectations for its controls, colours, picture,
// timers and serial components. ControlTable feeds two tests: one looks each control up by object
// name and checks its properties, the other turns the tab numbers into an expected focus order.
// The remaining tests hold their expected values themselves and reach controls through the
// window's members or by name. Colours that depend on painting are read from rendered pixels
// rather than from settings. Each test gets its own window from the fixture, so text typed or
// items added in one do not reach another.
const QString kMeiryo = QStringLiteral("メイリオ");

struct ControlRow {
  const char* name;
  const char* kind;
  QRect geometry;
  QString text;
  QString family;
  int pixelSize;
  bool bold;
  // Left empty, the colour is not checked at all; it does not mean that a default colour is
  // expected. The same holds for background.
  std::optional<QColor> foreground;
  std::optional<QColor> background;
  int tab;  // -1: not in the tab order
};

// Texts as the user sees them; font heights are pixels.
std::vector<ControlRow> ControlTable() {
  const QColor red(255, 0, 0);
  const QColor yellow(255, 255, 0);
  const QColor black(0, 0, 0);
  // Each geometry is x, y, width, height in window coordinates, so Label1 starts at (8, 34) and is
  // 83 by 18 pixels. Tab numbers run from 0 to 15 without repeats, and the eight labels, Image1
  // among them, carry -1.
  return {
      {"Label1", "TDblClickLabel", {8, 34, 83, 18}, "USB=GPS確認", kMeiryo, 12, false, {}, {}, -1},
      {"Label2", "QLabel", {8, 103, 96, 18}, "GPSからのデータ", kMeiryo, 12, false, {}, {}, -1},
      {"Label3", "QLabel", {13, 196, 62, 23}, "GPS時間", kMeiryo, 15, true, {}, {}, -1},
      {"Label4", "QLabel", {175, 196, 50, 23}, "PC時間", kMeiryo, 15, true, {}, {}, -1},
      {"Label5",
       "QLabel",
       {8, 2, 355, 17},
       "※PCの時間を更新するためには管理者として実行する必要があります。",
       kMeiryo,
       11,
       false,
       red,
       {},
       -1},
      {"Label6",
       "QLabel",
       {20, 16, 368, 17},
       "ユーザーアカウント制御（UAC）がONの場合は確認画面が表示されます。",
       kMeiryo,
       11,
       false,
       red,
       {},
       -1},
      {"Image1", "QLabel", {377, 52, 60, 62}, "", kMeiryo, 11, false, {}, {}, -1},
      {"Label7",
       "QLabel",
       {108, 35, 194, 17},
       "対応GPS  GU-902MGG-USB 秋月電子",
       kMeiryo,
       11,
       false,
       QColor(0, 64, 0),
       {},
       -1},
      {"btn_time_set",
       "QPushButton",
       {175, 412, 121, 40},
       "TIME SET",
       kMeiryo,
       11,
       false,
       {},
       {},
       0},
      {"ListBox1", "TListBox", {8, 360, 161, 92}, "", kMeiryo, 11, false, {}, {}, 1},
      {"ListBox2",
       "TListBox",
       {9, 52, 297, 41},
       "",
       kMeiryo,
       11,
       false,
       QColor(255, 255, 255),
       QColor(0, 64, 64),
       2},
      {"btn_r_on", "QPushButton", {8, 285, 75, 25}, "ON", kMeiryo, 11, false, {}, {}, 3},
      {"btn_r_off", "QPushButton", {88, 285, 75, 25}, "OFF", kMeiryo, 11, false, {}, {}, 4},
      {"BitBtn4", "QPushButton", {175, 316, 75, 25}, "ON/OFF", kMeiryo, 11, false, {}, {}, 5},
      {"BitBtn2", "QPushButton", {252, 316, 75, 25}, "ON/OFF", kMeiryo, 11, false, {}, {}, 6},
      {"btn_serial_selecr",
       "QPushButton",
       {333, 316, 75, 25},
       "自動選択",
       kMeiryo,
       11,
       false,
       {},
       {},
       7},
      {"Edit_mamonaku_file",
       "QLineEdit",
       {175, 285, 262, 25},
       "C:\\orrin_dask\\外部通知\\まもなく.txt",
       kMeiryo,
       11,
       false,
       {},
       {},
       8},
      {"chk_tenmetu_test",
       "QCheckBox",
       {8, 337, 97, 17},
       "点滅テスト",
       kMeiryo,
       11,
       false,
       {},
       {},
       9},
      {"Memo1",
       "QPlainTextEdit",
       {8, 120, 429, 65},
       "",
       "ＭＳ ゴシック",
       12,
       false,
       {},
       QColor(213, 255, 255),
       10},
      {"btn_gps", "QPushButton", {175, 360, 120, 46}, "GPS GET", kMeiryo, 11, false, {}, {}, 11},
      {"btn_gps_stop",
       "QPushButton",
       {301, 360, 120, 46},
       "GPS STOP",
       kMeiryo,
       11,
       false,
       {},
       {},
       12},
      {"Panel_utc", "TPanel", {8, 216, 155, 41}, "--:--:--", kMeiryo, 27, false, yellow, black, 13},
      {"Panel_pc",
       "TPanel",
       {175, 216, 155, 41},
       "--:--:--",
       kMeiryo,
       27,
       false,
       yellow,
       black,
       14},
      {"Panel_start",
       "TPanel",
       {344, 216, 93, 41},
       "起動",
       kMeiryo,
       19,
       true,
       yellow,
       QColor(0, 0, 160),
       15},
  };
}

// QWidget has no common text accessor, so the kinds are tried in turn until a cast succeeds. A new
// kind of control in the table needs a branch here unless it derives from one of these.
QString TextOf(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    return label->text();
  }
  // Covers push buttons and check boxes alike, since both derive from QAbstractButton.
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    return button->text();
  }
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
    return edit->text();
  }
  if (const auto* memo = qobject_cast<const QPlainTextEdit*>(widget)) {
    return memo->toPlainText();
  }
  // An empty list joins to an empty string, which is what the rows of both list boxes expect.
  if (const auto* list = qobject_cast<const QListWidget*>(widget)) {
    return Items(list).join(QLatin1Char('\n'));
  }
  // Must differ from an empty string: otherwise an unsupported kind would match a row whose
  // expected text is empty.
  return QStringLiteral("<no text>");
}

using LayoutTest = FormTest;

TEST_F(LayoutTest, EveryControlMatchesTheTable) {
  Tform_main& window = ShownForm();
  const auto table = ControlTable();
  // Guards the table itself, because a row dropped by mistake would simply leave its control
  // unchecked.
  EXPECT_EQ(table.size(), 24u);
  for (const ControlRow& row : table) {
    SCOPED_TRACE(row.name);
    auto* widget = window.findChild<QWidget*>(QString::fromLatin1(row.name));
    // Stops the whole test at the first missing control, since the lines below dereference the
    // pointer.
    ASSERT_NE(widget, nullptr);
    // Qt may put off applying style, font and palette until a widget is first shown; this forces
    // it before they are read.
    widget->ensurePolished();
    // Compares the exact class name, so a subclass of the expected kind fails as well.
    EXPECT_STREQ(widget->metaObject()->className(), row.kind);
    // Geometry is relative to the parent, so the table's numbers hold only for direct children of
    // the window.
    EXPECT_EQ(widget->parentWidget(), &window);
    EXPECT_EQ(widget->geometry(), row.geometry);
    EXPECT_EQ(TextOf(widget), row.text);
    EXPECT_EQ(widget->font().family(), row.family);
    EXPECT_EQ(widget->font().pixelSize(), row.pixelSize);
    EXPECT_EQ(widget->font().bold(), row.bold);
    // Scrolling views such as the lists and the memo draw their contents with the Text role, while
    // labels use WindowText. Asking for the wrong role would compare a colour that the control
    // does not draw with.
    const bool isView = qobject_cast<QAbstractScrollArea*>(widget) != nullptr;
    if (row.foreground) {
      const QPalette::ColorRole role = isView ? QPalette::Text : QPalette::WindowText;
      EXPECT_EQ(widget->palette().color(role), *row.foreground);
    }
    // The panels' raised frame is three pixels wide and covers offsets 0 to 2, so the sample at
    // (5, 5) lands on the fill.
    if (row.background) {
      // Sampled from the rendered control, inside its frame and clear of text.
      EXPECT_EQ(PixelOf(widget, 5, 5), *row.background);
    }
  }
}

// The map sorts the names by tab number, whatever the order of the rows. Two rows with the same
// number would leave only the later one, so the numbers must stay unique.
TEST_F(LayoutTest, TabOrderFollowsTheTable) {
  Tform_main& window = ShownForm();
  std::map<int, QString> wanted;
  for (const ControlRow& row : ControlTable()) {
    if (row.tab >= 0) {
      wanted[row.tab] = QString::fromLatin1(row.name);
    }
  }
  QStringList expected;
  for (const auto& [tab, name] : wanted) {
    expected << name;
  }
  // One turn around the focus chain, keeping the controls of the table.
  QStringList chain;
  QWidget* first = window.findChild<QWidget*>(expected.front());
  ASSERT_NE(first, nullptr);
  QWidget* widget = first;
  // The chain is a ring through every widget of the window, including labels and the inner parts
  // of views, hence the filter by name. Testing at the end lets the first control be recorded
  // before the walk can stop on it.
  do {
    if (expected.contains(widget->objectName())) {
      chain << widget->objectName();
    }
    widget = widget->nextInFocusChain();
  } while (widget != first && widget != nullptr);
  EXPECT_EQ(chain, expected);
}

// The last check samples x = 445, which is clear of all controls because the rightmost ones in
// ControlTable end at 437, for example Image1 at 377 + 60.
TEST_F(LayoutTest, WindowSettings) {
  Tform_main& window = ShownForm();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvane\u3000Ver.1.00"));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  // With this hint Qt drops its default title bar buttons and shows those asked for, which is why
  // the close button has its own flag.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(window.windowType(), Qt::Window);  // keeps its taskbar button
  // Equal limits are what make the window impossible to resize.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_EQ(window.font().family(), kMeiryo);
  EXPECT_EQ(window.font().pixelSize(), 11);
  // A corner that no control covers shows the window's own colour.
  EXPECT_EQ(PixelOf(&window, 445, 5), QColor(255, 223, 223));
}

TEST_F(LayoutTest, StoredControlDetails) {
  Tform_main& window = ShownForm();
  for (const char* name : {"Panel_utc", "Panel_pc", "Panel_start"}) {
    SCOPED_TRACE(name);
    auto* panel = window.findChild<TPanel*>(QString::fromLatin1(name));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->frameShape(), QFrame::Panel);
    EXPECT_EQ(panel->frameShadow(), QFrame::Raised);
    EXPECT_EQ(panel->lineWidth(), 3);
    EXPECT_EQ(panel->alignment(), Qt::AlignCenter);
  }
  for (auto* button : window.findChildren<QPushButton*>()) {
    EXPECT_TRUE(button->icon().isNull()) << button->objectName().toStdString();
  }
  EXPECT_FALSE(window.chk_tenmetu_test->isChecked());

  QPlainTextEdit* memo = window.Memo1;
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_FALSE(memo->isReadOnly());
  memo->setFocus();
  memo->setPlainText(QStringLiteral("abc"));
  // setPlainText leaves the cursor at the start, so without this move the typed x would give
  // "xabc".
  memo->moveCursor(QTextCursor::End);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  // sendEvent delivers at once, so the text can be compared without running the event loop. Had
  // Return been taken, the result would hold a line break between "abc" and "x".
  QCoreApplication::sendEvent(memo, &press);
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  QCoreApplication::sendEvent(memo, &typed);
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("abcx"));  // Return not taken, typing is

  for (QListWidget* list : {window.ListBox1, window.ListBox2}) {
    SCOPED_TRACE(list->objectName().toStdString());
    EXPECT_FALSE(list->isSortingEnabled());
    // The items go in against alphabetical order, so any sorting would show. The comparison that
    // follows also needs the list to be empty beforehand.
    list->addItems({QStringLiteral("b item"), QStringLiteral("a item")});
    EXPECT_EQ(Items(list), QStringList({"b item", "a item"}));
    EXPECT_EQ(list->visualItemRect(list->item(1)).height(), 17);
    // The second row starts exactly one row height below the first, which rules out spacing
    // between items.
    EXPECT_EQ(list->visualItemRect(list->item(1)).top(),
              17 + list->visualItemRect(list->item(0)).top());
  }
}

TEST_F(LayoutTest, PictureIsTransparentWhereItsCornerColourIs) {
  Tform_main& window = ShownForm();
  const QPixmap picture = window.Image1->pixmap();
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QSize(62, 62));
  // This format gives every pixel an alpha byte: 0 is fully transparent and 255 opaque.
  const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(image.pixel(0, 61)), 0);     // the key colour
  EXPECT_EQ(qAlpha(image.pixel(36, 37)), 255);  // the clock face
  // Reads the stored bitmap itself, to show that the transparency is added on loading: at 24 bits
  // per pixel the file has no room for alpha.
  QFile file(QStringLiteral(":/frm_main_form/Image1.bmp"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // Keeps the read at offset 28 below inside the data.
  ASSERT_GT(bytes.size(), 30);
  EXPECT_EQ(bytes.left(2), QByteArray("BM"));
  EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24);  // bits per pixel
  const QImage stored = QImage::fromData(bytes);
  // The same bottom left point that is transparent in the loaded picture holds the key colour in
  // the file.
  EXPECT_EQ(stored.pixelColor(0, 61), QColor(245, 199, 231));
  // Where the picture is transparent the window's colour shows through.
  EXPECT_EQ(PixelOf(&window, 377, 52 + 61), QColor(255, 223, 223));
  // Picture point (36, 37) offset by the label's corner (377, 52) is (413, 89) in the window. It
  // proves the picture is painted at all, since the check above would also pass with an empty
  // label.
  EXPECT_NE(PixelOf(&window, 377 + 36, 52 + 37), QColor(255, 223, 223));
}

TEST_F(LayoutTest, TimersAndComponentsAsStored) {
  Tform_main& window = MakeForm();
  struct TimerRow {
    const char* name;
    QTimer* timer;
    int interval;
    bool active;
  };
  // Intervals are in milliseconds. Timer_start and Timer_hanyou must already be running once the
  // window is made, while Timer1 and Timer2 wait to be started.
  for (const TimerRow& row :
       std::vector<TimerRow>{{"Timer1", window.Timer1, 1000, false},
                             {"Timer2", window.Timer2, 15000, false},
                             {"Timer_start", window.Timer_start, 1000, true},
                             {"Timer_hanyou", window.Timer_hanyou, 1000, true}}) {
    SCOPED_TRACE(row.name);
    // The object name and the member must lead to the same timer, or a lookup by name would act on
    // another one.
    EXPECT_EQ(window.findChild<QTimer*>(QString::fromLatin1(row.name)), row.timer);
    EXPECT_EQ(row.timer->interval(), row.interval);
    EXPECT_EQ(row.timer->isActive(), row.active);
  }

  // Making the window opens neither port, so both handles are still invalid here.
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(window.Com1->PortNo(), 0);
  EXPECT_EQ(window.Com1->FlowCtrl(), cfcNone);
  // Time-outs are in milliseconds: 30 seconds for Com1 and 3 seconds for com_100V.
  EXPECT_EQ(window.Com1->TimeOutTrans(), 30000);
  EXPECT_EQ(window.Com1->TimeOutReceive(), 30000);
  EXPECT_EQ(window.Com1->BitRate(), 9600);
  EXPECT_EQ(window.com_100V->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(window.com_100V->PortNo(), 4);
  EXPECT_EQ(window.com_100V->FlowCtrl(), cfcNone);
  EXPECT_EQ(window.com_100V->TimeOutTrans(), 3000);
  EXPECT_EQ(window.com_100V->TimeOutReceive(), 3000);
}

}  // namespace
}  // namespace ui_test
