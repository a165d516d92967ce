#include "frm_main_form.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ClockText.h"
#include "frm_main_frame.h"
#include "frm_main_rules.h"
#include "kt_tool_1.h"
#include "platform/AnsiText.h"

Tform_main* form_main = nullptr;
std::int32_t start_co = 0;
std::int32_t main_co = 0;

void ResetUnitVariables() {
  form_main = nullptr;
  start_co = 0;
  main_co = 0;
}

namespace {

constexpr int kCompactWidth = 453;
constexpr int kCompactHeight = 299;
constexpr int kExpandedWidth = 653;
constexpr int kExpandedHeight = 687;
// Distance of the compact window from the right and bottom display edges.
constexpr int kRightGap = 10;
constexpr int kBottomGap = 30;

// A list box's ItemIndex: the selected row, -1 for none.
int ItemIndex(const QListWidget* list) {
  const QListWidgetItem* item = list->currentItem();
  return (item != nullptr && item->isSelected()) ? list->currentRow() : -1;
}

// A list box's ItemIndex := index: the row becomes current and selected.
void SetItemIndex(QListWidget* list, int index) { list->setCurrentRow(index); }

std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

QString FromU16(const std::u16string& text) { return QString::fromStdU16String(text); }

QString TimeCaption(std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
  return FromU16(keta_moji(hour, 2, 1) + u":" + keta_moji(minute, 2, 1) + u":" +
                 keta_moji(second, 2, 1));
}

// The relay's two commands: start byte, 01, on/off, and the low byte of
// the sum of the first three.
constexpr BYTE kRelayOn[4] = {0xA0, 0x01, 0x01, 0xA2};
constexpr BYTE kRelayOff[4] = {0xA0, 0x01, 0x00, 0xA1};
constexpr int kRelayCycles = 16;
constexpr int kBlinkPhases = 5;
constexpr std::chrono::milliseconds kDrainMargin{50};  // after the last byte's time on the wire

constexpr int kMemoLines = 4;

// Reception's tick: often enough to see the line go quiet (50 ms) and the
// program go away (400 ms) in good time.
constexpr int kReceptionTickMs = 100;

// Holds a widget's repainting for as long as it lives.
class UpdateHold {
 public:
  explicit UpdateHold(QWidget* widget) : widget_(widget) { widget_->setUpdatesEnabled(false); }
  ~UpdateHold() { widget_->setUpdatesEnabled(true); }
  UpdateHold(const UpdateHold&) = delete;
  UpdateHold& operator=(const UpdateHold&) = delete;

 private:
  QWidget* widget_;
};

}  // namespace

Tform_main::Tform_main(FormSeams seams, QWidget* parent)
    : QWidget(parent), seams_(std::move(seams)) {
  Q_INIT_RESOURCE(frm_main_form);
  if (seams_.serialApi == nullptr) {
    seams_.serialApi = &platform::DefaultSerialApi();
  }
  if (seams_.mainLoop == nullptr) {
    seams_.mainLoop = &platform::DefaultMainLoop();
  }
  if (seams_.clock == nullptr) {
    ownClock_ = platform::MakeSystemClock();
    seams_.clock = ownClock_.get();
  }
  if (!seams_.steadyUs) {
    seams_.steadyUs = [] {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    };
  }
  if (!seams_.screenSize) {
    seams_.screenSize = [] {
      const QScreen* screen = QGuiApplication::primaryScreen();
      return screen != nullptr ? screen->geometry().size() : QSize();
    };
  }
  if (!seams_.readPortMap) {
    seams_.readPortMap = platform::ReadSerialPortMap;
  }
  if (!seams_.showException) {
    seams_.showException = [](QWidget* owner, const QString& message) {
      QMessageBox::critical(owner, QCoreApplication::applicationName(), message);
    };
  }
  if (!seams_.sleep) {
    seams_.sleep = [](std::uint32_t milliseconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };
  }
  if (!seams_.frameExtents) {
    seams_.frameExtents = WindowManagerFrame;
    WatchWindowManagerFrame(*this, [this] { FrameChanged(); });
  }

  setupUi(this);
  // A tool window of fixed size with only a close button, above the others.
  // Qt::Tool would lose the taskbar button the program wants.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setFixedSize(size());

  // The picture's bottom-left colour is not painted.
  QPixmap picture = Image1->pixmap();
  if (!picture.isNull()) {
    const QImage image = picture.toImage();
    picture.setMask(
        picture.createMaskFromColor(image.pixelColor(0, image.height() - 1), Qt::MaskInColor));
    Image1->setPixmap(picture);
  }

  // The memo leaves the Return key to the window, as the layout wants, and
  // keeps a memo's thin margin so that its four log lines fit.
  Memo1->installEventFilter(this);
  Memo1->document()->setDocumentMargin(1);
  // The log is the program's to write: an undo history would keep every
  // sentence appended and every line trimmed for as long as the run lasts.
  Memo1->setUndoRedoEnabled(false);

  // Component events come from the main loop, outside any Qt slot: they go
  // through the exception report like every other handler.
  const auto receive = [this](TObject* Sender, std::int32_t ReceiveSize) {
    HandleException([&] { Com1Receive(Sender, ReceiveSize); });
  };
  Com1 = std::make_unique<TCommX>(nullptr, *seams_.serialApi, *seams_.mainLoop);
  Com1->SetPortNo(0);
  Com1->SetFlowCtrl(cfcNone);
  Com1->SetTimeOutTrans(30000);
  Com1->SetTimeOutReceive(30000);
  Com1->SetOnReceive(receive);
  com_100V = std::make_unique<TCommX>(nullptr, *seams_.serialApi, *seams_.mainLoop);
  com_100V->SetPortNo(4);
  com_100V->SetFlowCtrl(cfcNone);
  com_100V->SetOnReceive(receive);

  const auto makeTimer = [this](const char* name, int interval) {
    auto* timer = new QTimer(this);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(interval);
    return timer;
  };
  Timer1 = makeTimer("Timer1", 1000);
  Timer2 = makeTimer("Timer2", 15000);
  Timer_start = makeTimer("Timer_start", 1000);
  Timer_hanyou = makeTimer("Timer_hanyou", 1000);
  connect(Timer1, &QTimer::timeout, this, qOverload<>(&Tform_main::Timer1Timer));
  connect(Timer2, &QTimer::timeout, this, qOverload<>(&Tform_main::Timer2Timer));
  connect(Timer_start, &QTimer::timeout, this, qOverload<>(&Tform_main::Timer_startTimer));
  connect(Timer_hanyou, &QTimer::timeout, this, qOverload<>(&Tform_main::Timer_hanyouTimer));
  Timer_start->start();
  Timer_hanyou->start();

  reception.tell = [this](const std::string& text) {
    emit receptionNotice(QString::fromStdString(text));
  };

  receptionTick_ = new QTimer(this);
  receptionTick_->setInterval(kReceptionTickMs);
  connect(receptionTick_, &QTimer::timeout, this,
          [this] { HandleException([this] { ReceptionTick(); }); });
}

void Tform_main::Calibrate(std::int32_t bursts) {
  reception.Calibrate(bursts);
  hanyouEnd_ = std::max(hanyouEnd_, 2 * bursts + 30);
}

Tform_main::~Tform_main() = default;

void Tform_main::HandleException(const std::function<void()>& handler) noexcept {
  QString message;
  try {
    handler();
    return;
  } catch (const std::exception& error) {
    message = QString::fromUtf8(error.what());
  } catch (...) {
    message = QStringLiteral("Unknown exception");
  }
  try {
    seams_.showException(this, message);
  } catch (...) {
    // A report that fails has nowhere left to go; the window goes on.
  }
}

QSize Tform_main::OuterSize() { return size().grownBy(FrameMargins()); }

QMargins Tform_main::FrameMargins() {
  if (const auto extents = seams_.frameExtents(*this)) {
    return *extents;
  }
  // Offscreen and on Windows Qt knows the frame from the start; on X11 only
  // once the window manager framed the window.
  const QWindow* handle = windowHandle();
  return handle != nullptr ? handle->frameMargins() : QMargins();
}

void Tform_main::SetOuterSize(int width, int height) {
  view_ = QSize(width, height);
  FitView();
}

void Tform_main::FitView() {
  if (view_.isEmpty()) {
    return;
  }
  const QMargins frame = FrameMargins();
  const QSize client = view_.shrunkBy(frame);
  fitting_ = true;
  viewFrame_ = frame;
  setFixedSize(client);
  // Qt's own idea of the frame may still be none: the inner area is placed
  // where this frame puts the outer top-left.
  if (placedAt_) {
    setGeometry(QRect(*placedAt_ + QPoint(frame.left(), frame.top()), client));
  }
  fitting_ = false;
}

void Tform_main::FrameChanged() {
  if (fitting_ || view_.isEmpty()) {
    return;
  }
  const QMargins frame = FrameMargins();
  if (frame != viewFrame_) {
    FitView();
  } else if (placedAt_) {
    // The same frame elsewhere: someone moved the window, and it stays there.
    placedAt_ = geometry().topLeft() - QPoint(frame.left(), frame.top());
  }
}

bool Tform_main::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
    FrameChanged();
  }
  return handled;
}

void Tform_main::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows are the system's (a restore from the taskbar); the
  // show handler runs when the program shows the window.
  if (!event->spontaneous()) {
    HandleException([this] { FormShow(this); });
  }
}

void Tform_main::closeEvent(QCloseEvent* event) {
  HandleException([this] { FormClose(this); });
  event->accept();
  QWidget::closeEvent(event);
  // Closing the main window ends the program, message boxes open or not.
  if (form_main == this) {
    QCoreApplication::quit();
  }
}

bool Tform_main::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Memo1 && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Ctrl+Return still breaks a line, as in any memo that refuses Return.
    if (isReturn && !(key->modifiers() & Qt::ControlModifier)) {
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// --- start-up and views ------------------------------------------------------

void Tform_main::FormShow(QObject* /*Sender*/) {
  SetOuterSize(kCompactWidth, kCompactHeight);
  ListPorts();
  const QSize screen = seams_.screenSize();
  placedAt_ = QPoint(screen.width() - view_.width() - kRightGap,
                     screen.height() - view_.height() - kBottomGap);
  FitView();
  btn_serial_selecrClick(this);
}

void Tform_main::Label1DblClick(QObject* /*Sender*/) {
  SetOuterSize(kExpandedWidth, kExpandedHeight);
}

void Tform_main::Timer_startTimer(QObject* /*Sender*/) {
  Timer_start->stop();
  btn_gpsClick(Timer_start);
}

void Tform_main::Timer_hanyouTimer(QObject* /*Sender*/) {
  ++start_co;
  if (start_co <= hanyouEnd_) {
    return;
  }
  try {
    Com1->PortClose();
  } catch (...) {
    // Ending the run matters more than a port that would not close cleanly.
  }
  close();
  QCoreApplication::quit();
}

void Tform_main::Timer2Timer(QObject* /*Sender*/) {
  Timer2->stop();
  setWindowState(windowState() | Qt::WindowMinimized);
}

// --- serial ports -------------------------------------------------------------

void Tform_main::ListPorts() {
  const platform::SerialPortList map = seams_.readPortMap();
  ListBox1->clear();
  ListBox2->clear();
  for (const auto& entry : map.entries) {
    ListBox2->addItem(QString::fromStdString(entry.deviceName));
    ListBox1->addItem(QString::fromStdString(entry.portName));
  }
  if (!map.error.empty()) {
    throw std::runtime_error(map.error);
  }
}

void Tform_main::btn_serial_selecrClick(QObject* /*Sender*/) {
  for (int i = 0; i < ListBox2->count(); ++i) {
    if (ListBox2->item(i)->text().contains(QStringLiteral("Serial"), Qt::CaseSensitive)) {
      SetItemIndex(ListBox2, i);
      SetItemIndex(ListBox1, i);
      return;
    }
  }
}

void Tform_main::btn_gpsClick(QObject* /*Sender*/) {
  reception.StartLine();
  int hit = -1;
  for (int i = 0; i < ListBox2->count(); ++i) {
    if (ListBox2->item(i)->text().contains(QStringLiteral("Prolific"), Qt::CaseSensitive)) {
      SetItemIndex(ListBox1, i);
      SetItemIndex(ListBox2, i);
      hit = i;
    }
  }
  if (hit == -1) {
    return;
  }
  seams_.sleep(1000);
  const std::int32_t portNo = PortNumberOf(ToU16(ListBox1->item(hit)->text()), -1);
  Com1->PortClose();
  Com1->SetPortNo(portNo);
  Com1->PortOpen();
  Panel_start->SetColor(QColor(120, 120, 0));
  Panel_start->SetCaption(QStringLiteral("待機"));
  if (reception.PortOpened(Now())) {
    SetClockFromGps(Com1.get());
  }
  receptionTick_->start();
}

void Tform_main::btn_gps_stopClick(QObject* /*Sender*/) { Com1->PortClose(); }

// --- GPS time and the clock ---------------------------------------------------

Moment Tform_main::Now() const { return {seams_.steadyUs(), seams_.clock->NowUs()}; }

void Tform_main::Com1Receive(TObject* Sender, std::int32_t ReceiveSize) {
  // When the bytes came is told by when they are seen: first of all.
  if (ReceiveSize > 0 && reception.ReceiveEvent(ReceiveSize, Now())) {
    SetClockFromGps(Sender);
  }
  // Every byte waiting is taken now: the component raises the next event
  // only for bytes that arrive later, so a byte left here would wait for
  // the receiver's next one. A port closed meanwhile (the eighth sentence,
  // a nested handler) ends the loop.
  for (std::int32_t i = 0; i < ReceiveSize; ++i) {
    const std::int32_t ch = Com1->ReceiveChar();
    if (ch < 0) {
      break;
    }
    // A sentence is handled at its CR, while it is still the line.
    if (reception.EndsSentence(ch)) {
      HandleSentence(Sender);
    }
    if (reception.TakeByte(ch)) {
      SetClockFromGps(Sender);
    }
  }
  TrimMemo();
}

void Tform_main::ReceptionTick() {
  const std::int32_t waiting =
      Com1->Handle() != INVALID_HANDLE_VALUE ? Com1->GetReceiveLength() : 0;
  if (reception.Tick(seams_.steadyUs(), waiting)) {
    SetClockFromGps(Com1.get());
  }
}

void Tform_main::HandleSentence(TObject* Sender) {
  const UpdateHold hold(Memo1);
  const std::int32_t number = reception.CountSentence();
  Memo1->appendPlainText(
      FromU16(keta_moji(number, 3, 1) + u" " + platform::AnsiToText(reception.gps_data)));

  const GpsReception::Verdict verdict = reception.Judge(*seams_.clock);
  if (verdict.counts) {
    Panel_utc->SetCaption(TimeCaption(reception.gps_ji, reception.gps_fun, reception.gps_byou));
  }
  if (verdict.setClock) {
    SetClockFromGps(Sender);
  }
  if (verdict.ends) {
    Com1->PortClose();
    close();
  }

  const SYSTEMTIME now = seams_.clock->GetLocalTime();
  Panel_pc->SetCaption(TimeCaption(now.wHour, now.wMinute, now.wSecond));
}

void Tform_main::SetClockFromGps(TObject* Sender) {
  btn_time_setClick(Sender);
  // set_error holds the setting's answer: nonzero means the clock was set.
  const bool set = reception.set_error != 0;
  if (reception.clock_offset_ms) {
    Panel_start->setToolTip(FromU16(ClockOffsetTip(*reception.clock_offset_ms, set)));
    emit clockSettingDone(*reception.clock_offset_ms, set, lastSetting_.timed);
  } else {
    Panel_start->setToolTip(FromU16(std::u16string(kClockRefusalTip)));
  }
  if (set) {
    Panel_start->SetColor(QColor(0, 160, 0));
    Panel_start->SetCaption(QStringLiteral("成功"));
  } else {
    Panel_start->SetColor(QColor(255, 0, 0));
    Panel_start->SetCaption(QStringLiteral("失敗"));
  }
}

void Tform_main::TrimMemo() {
  // Down to the last four lines, however many sentences this event logged:
  // the log shows the latest sentences and never grows.
  QTextDocument* document = Memo1->document();
  while (!document->isEmpty() && document->blockCount() > kMemoLines) {
    QTextCursor cursor(document->firstBlock());
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
}

void Tform_main::btn_time_setClick(QObject* Sender) {
  lastSetting_ = reception.SetClock(*seams_.clock, Sender == btn_time_set);
  TellClockRefusal();
}

void Tform_main::btn_time_setClick(TObject* /*Sender*/) {
  lastSetting_ = reception.SetClock(*seams_.clock, false);
  TellClockRefusal();
}

void Tform_main::TellClockRefusal() {
  if (!reception.clock_refusal.empty()) {
    emit clockRefused(QString::fromStdString(reception.clock_refusal));
  }
}

// --- the relay -------------------------------------------------------------------

void Tform_main::btn_r_onClick(QObject* /*Sender*/) { SendRelayCommand(kRelayOn); }

void Tform_main::btn_r_offClick(QObject* /*Sender*/) { SendRelayCommand(kRelayOff); }

void Tform_main::BitBtn4Click(QObject* /*Sender*/) { CycleRelay(1000, 1000); }

void Tform_main::BitBtn2Click(QObject* /*Sender*/) { CycleRelay(3000, 1000); }

void Tform_main::CycleRelay(std::uint32_t onMilliseconds, std::uint32_t offMilliseconds) {
  for (int cycle = 0; cycle < kRelayCycles; ++cycle) {
    btn_r_onClick(nullptr);
    seams_.sleep(onMilliseconds);
    btn_r_offClick(nullptr);
    seams_.sleep(offMilliseconds);
  }
}

void Tform_main::Timer1Timer(QObject* /*Sender*/) {
  ++main_co;
  if (main_co > kBlinkPhases) {
    main_co = 1;
  }
  // Only whether something is there counts (a folder is not a file); the
  // file is never opened.
  const QFileInfo notice(Edit_mamonaku_file->text());
  const bool noticed = !Edit_mamonaku_file->text().isEmpty() && notice.exists() && !notice.isDir();
  if (noticed || chk_tenmetu_test->isChecked()) {
    if (main_co == 1) {
      btn_r_offClick(Timer1);
    } else {
      btn_r_onClick(Timer1);
    }
  } else {
    btn_r_offClick(Timer1);
  }
}

void Tform_main::FormClose(QObject* /*Sender*/) {
  // The relay must be off when the program ends. While reception still runs
  // Com1 is open, and the command could only fail as "already open": the
  // program is ending, so reception ends first.
  try {
    Com1->PortClose();
  } catch (...) {
    // The command below opens the port afresh or fails quietly.
  }
  btn_r_offClick(this);
}

// The relay has no port component of its own: it borrows Com1, the
// receiver's, and goes to whichever port ListBox1 selects. So a command
// cannot get through while reception runs: the new PortNo reopens Com1 on
// the selected port (or leaves it closed, ending reception, where that port
// cannot be opened), and PortOpen then fails as already open, dropped like
// any other failure. That is how the program behaves, and it is kept
// (com_100V stays unused); FormClose ends reception first so that the last
// OFF does get through.
void Tform_main::SendRelayCommand(const BYTE (&command)[4]) {
  const int index = ItemIndex(ListBox1);
  if (index < 0) {
    return;
  }
  const std::int32_t portNo = PortNumberOf(ToU16(ListBox1->item(index)->text()), 0);
  try {
    Com1->SetPortNo(portNo);
    Com1->ClearTransBuf();
    Com1->SetBitRate(9600);
    Com1->PortOpen();
    Com1->TransBlock(command, static_cast<std::int32_t>(sizeof command));
    // Closing purges what is still queued: the relay needs all four bytes.
    WaitTransmitted(static_cast<std::int32_t>(sizeof command));
    Com1->PortClose();
  } catch (...) {
    // A relay command never reports: the next one starts afresh.
  }
}

bool Tform_main::WaitTransmitted(std::int32_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::max<std::int32_t>(Com1->TimeOutTrans(), 0));
  for (;;) {
    const HANDLE port = Com1->Handle();
    if (port == INVALID_HANDLE_VALUE) {
      return false;
    }
    DWORD errors = 0;
    COMSTAT stat{};
    if (seams_.serialApi->ClearCommError(port, &errors, &stat) == 0) {
      return false;  // the device went away: nothing will leave any more
    }
    if (stat.cbOutQue == 0 && Com1->GetTransLength() == 0) {
      // An empty queue is not yet an empty line: the last bytes may still sit
      // in the adapter's FIFO (or, on a pseudo-terminal, in the kernel's
      // buffer on their way to the other side), and the purge at close would
      // drop them. Give them their time on the wire and a little more.
      const std::int32_t bitRate = std::max<std::int32_t>(Com1->BitRate(), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * 1000 * bytes / bitRate) +
                                  kDrainMargin);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // A plain wait: the transmit thread never waits for the main thread,
    // and handling messages here would let a receive event run in the middle
    // of the command (and close the port under it).
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// --- what Qt calls --------------------------------------------------------------

void Tform_main::Label1DblClick() {
  HandleException([this] { Label1DblClick(sender()); });
}
void Tform_main::btn_serial_selecrClick() {
  HandleException([this] { btn_serial_selecrClick(sender()); });
}
void Tform_main::btn_gpsClick() {
  HandleException([this] { btn_gpsClick(sender()); });
}
void Tform_main::btn_gps_stopClick() {
  HandleException([this] { btn_gps_stopClick(sender()); });
}
void Tform_main::btn_time_setClick() {
  HandleException([this] { btn_time_setClick(sender()); });
}
void Tform_main::btn_r_onClick() {
  HandleException([this] { btn_r_onClick(sender()); });
}
void Tform_main::btn_r_offClick() {
  HandleException([this] { btn_r_offClick(sender()); });
}
void Tform_main::BitBtn4Click() {
  HandleException([this] { BitBtn4Click(sender()); });
}
void Tform_main::BitBtn2Click() {
  HandleException([this] { BitBtn2Click(sender()); });
}
void Tform_main::Timer1Timer() {
  HandleException([this] { Timer1Timer(sender()); });
}
void Tform_main::Timer_startTimer() {
  HandleException([this] { Timer_startTimer(sender()); });
}
void Tform_main::Timer_hanyouTimer() {
  HandleException([this] { Timer_hanyouTimer(sender()); });
}
void Tform_main::Timer2Timer() {
  HandleException([this] { Timer2Timer(sender()); });
}

void InstallFontSubstitutes() {
  QFont::insertSubstitutions(QStringLiteral("メイリオ"),
                             {QStringLiteral("Meiryo"), QStringLiteral("Noto Sans CJK JP")});
  // The log is ASCII: a compact monospace face keeps four lines in view.
  QFont::insertSubstitutions(
      QStringLiteral("ＭＳ ゴシック"),
      {QStringLiteral("MS Gothic"), QStringLiteral("Liberation Mono"),
       QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK JP")});
}
