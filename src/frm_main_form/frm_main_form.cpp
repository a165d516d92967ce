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
constexpr const BYTE (&kRelayOff)[4] = kRelayOffCommand;
constexpr int kRelayCycles = 16;
constexpr int kBlinkPhases = 5;
constexpr std::chrono::milliseconds kDrainMargin{50};  // after the last byte's time on the wire

constexpr int kMemoLines = 4;

// Reception's tick: often enough to see the program go away (400 ms) in
// good time. It rests once the line has been silent for two seconds (a
// receiver that sends nothing), and the next receive event wakes it.
constexpr int kReceptionTickMs = 100;
constexpr std::int64_t kReceptionRestUs = 2'000'000;
// A burst is over once the line has been quiet this long after its last
// byte: BurstTiming's quiet line, and a little for the timer to be late.
constexpr int kBurstEndMs = static_cast<int>(BurstTiming::kQuietUs / 1000) + 5;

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
  // Where the relay's commands go, for a thread that must send OFF while
  // this one is stuck.
  const auto relayPort = [this] {
    const int index = ItemIndex(ListBox1);
    relayPortNo_ = index < 0 ? -1 : PortNumberOf(ToU16(ListBox1->item(index)->text()), 0);
  };
  connect(ListBox1, &QListWidget::currentRowChanged, this, relayPort);
  connect(ListBox1, &QListWidget::itemSelectionChanged, this, relayPort);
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
  burstEnd_ = new QTimer(this);
  burstEnd_->setSingleShot(true);
  burstEnd_->setInterval(kBurstEndMs);
  connect(burstEnd_, &QTimer::timeout, this,
          [this] { HandleException([this] { ReceptionTick(); }); });
}

void Tform_main::Calibrate(std::int32_t bursts) {
  reception.Calibrate(bursts);
  hanyouEnd_ = std::max(hanyouEnd_, 2 * bursts + 30);
}

void Tform_main::WaitForReceiver() {
  if (receiverWait_ != nullptr) {
    return;
  }
  receiverWait_ = new QTimer(this);
  receiverWait_->setInterval(1000);
  connect(receiverWait_, &QTimer::timeout, this, [this] {
    HandleException([this] {
      if (receiverOpened_) {
        receiverWait_->stop();
        return;
      }
      ListPorts();
      btn_gpsClick(receiverWait_);
    });
  });
}

void Tform_main::EndAfter(std::int32_t seconds) { hanyouEnd_ = std::max(seconds, 1) - 1; }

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
  // Started first: the GPS start below may throw.
  if (receiverWait_ != nullptr) {
    receiverWait_->start();
  }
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
  if (clockCall_->Pending()) {
    closeWhenAnswered_ = true;
    return;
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
  receiverPort_ = ReceiverPort{ListBox1->item(hit)->text(), ListBox2->item(hit)->text()};
  Com1->PortOpen();
  receiverOpened_ = true;
  if (receiverWait_ != nullptr) {
    receiverWait_->stop();
  }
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
  // The burst's end is seen as soon as the line has been quiet long enough.
  if (Com1->Handle() != INVALID_HANDLE_VALUE) {
    burstEnd_->start();
    if (!receptionTick_->isActive()) {
      receptionTick_->start();
    }
  }
}

bool Tform_main::ReceptionTicking() const { return receptionTick_->isActive(); }

void Tform_main::ReceptionTick() {
  const std::int32_t waiting =
      Com1->Handle() != INVALID_HANDLE_VALUE ? Com1->GetReceiveLength() : 0;
  const std::int64_t now = seams_.steadyUs();
  if (reception.Tick(now, waiting)) {
    SetClockFromGps(Com1.get());
  }
  if (waiting == 0 && reception.QuietForUs(now) >= kReceptionRestUs) {
    receptionTick_->stop();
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
    CloseWhenAnswered();
  }

  const SYSTEMTIME now = seams_.clock->GetLocalTime();
  Panel_pc->SetCaption(TimeCaption(now.wHour, now.wMinute, now.wSecond));
}

void Tform_main::SetClockFromGps(TObject* /*Sender*/) { SetTheClock(false, true); }

void Tform_main::SetTheClock(bool ownTime, bool showStatus) {
  if (clockCall_->Pending()) {
    return;  // the last setting's answer is still to come, and will be shown
  }
  GpsReception::Request request;
  std::function<BOOL()> slow;
  try {
    request = reception.PrepareSetting(*seams_.clock, ownTime);
    if (request.ask) {
      slow = seams_.clock->SlowSettingRelative(request.offsetUs);
    }
  } catch (...) {
    // The clock setting never reports; the last setting's record stands.
    lastSetting_ = reception.LastSetting();
    ClockAnswered(showStatus);
    return;
  }
  if (!slow) {
    lastSetting_ = reception.Ask(*seams_.clock, request);
    ClockAnswered(showStatus);
    return;
  }
  clockCall_->Start(std::move(slow), [this, request, showStatus](bool set) {
    HandleException([&] {
      lastSetting_ = reception.AnswerSetting(request, set);
      ClockAnswered(showStatus);
    });
  });
}

void Tform_main::ClockAnswered(bool showStatus) {
  TellClockRefusal();
  if (showStatus) {
    ShowClockSetting();
    gpsSetting_ = lastSetting_;
    emit gpsSettingAnswered();
  }
  if (closeWhenAnswered_) {
    closeWhenAnswered_ = false;
    // Once what the answer started has run (a picture of the panel, taken
    // on a timer of its own): the end waited long enough to show it.
    auto* end = new QTimer(this);
    end->setSingleShot(true);
    connect(end, &QTimer::timeout, this, [this] { close(); });
    end->start(0);
  }
}

void Tform_main::CloseWhenAnswered() {
  // The run's end waits for the clock's answer, which the call's own
  // time-out bounds: what it says is the run's result.
  if (clockCall_->Pending()) {
    closeWhenAnswered_ = true;
  } else {
    close();
  }
}

void Tform_main::ShowClockSetting() {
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

void Tform_main::btn_time_setClick(QObject* Sender) { SetTheClock(Sender == btn_time_set, false); }

void Tform_main::btn_time_setClick(TObject* /*Sender*/) { SetTheClock(false, false); }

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
  // The cycles hold the window's thread, as they always have; only a close
  // asked from outside (a signal, which also cuts the wait short) is seen
  // meanwhile, and it ends them after the command in flight, with OFF.
  const auto closing = [this] { return seams_.closing && seams_.closing(); };
  for (int cycle = 0; cycle < kRelayCycles && !closing(); ++cycle) {
    btn_r_onClick(nullptr);
    seams_.sleep(onMilliseconds);
    btn_r_offClick(nullptr);
    if (closing()) {
      return;
    }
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

bool Tform_main::RelayOffNow(std::uint32_t milliseconds) {
  const std::int32_t portNo = relayPortNo_.load();
  if (portNo < 0) {
    return false;
  }
  // Com1 may be stuck on this very port; its lock then keeps this open out,
  // and nothing else could get through either.
  platform::SerialApi& api = *seams_.serialApi;
  const std::string text = R"(\\.\COM)" + std::to_string(portNo);
  std::vector<WCHAR> path(text.begin(), text.end());
  path.push_back(0);
  const HANDLE port = api.CreateFileW(path.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  api.GetCommState(port, &dcb);
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  api.SetCommState(port, &dcb);
  const HANDLE done = api.CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = done;
  DWORD written = 0;
  BOOL sent = api.WriteFile(port, kRelayOffCommand, sizeof kRelayOffCommand, &written, &overlapped);
  if (sent == FALSE && api.GetLastError() == ERROR_IO_PENDING &&
      api.WaitForSingleObject(done, milliseconds) == WAIT_OBJECT_0) {
    sent = api.GetOverlappedResult(port, &overlapped, &written, FALSE);
  }
  if (sent != FALSE) {
    // Closing purges: the bytes get their time on the wire first.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * 1000 * 4 / 9600) + kDrainMargin);
  }
  api.CloseHandle(port);
  if (done != nullptr && done != INVALID_HANDLE_VALUE) {
    api.CloseHandle(done);
  }
  return sent != FALSE && written == sizeof kRelayOffCommand;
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
