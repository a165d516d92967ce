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
#include "frm_main_lists.h"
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

QString TimeCaption(std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
  return FromU16(keta_moji(hour, 2, 1) + u":" + keta_moji(minute, 2, 1) + u":" +
                 keta_moji(second, 2, 1));
}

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
    seams_.showException = ShowExceptionInAMessageBox;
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
  CompactView();
  ListPorts();
  PlaceAtBottomRight();
  btn_serial_selecrClick(this);
}

void Tform_main::Label1DblClick(QObject* /*Sender*/) { ExpandedView(); }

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
    SetClockFromGps(true);
  }
  receptionTick_->start();
}

void Tform_main::btn_gps_stopClick(QObject* /*Sender*/) { Com1->PortClose(); }

// --- GPS time and the clock ---------------------------------------------------

Moment Tform_main::Now() const { return {seams_.steadyUs(), seams_.clock->NowUs()}; }

void Tform_main::Com1Receive(TObject* /*Sender*/, std::int32_t ReceiveSize) {
  // When the bytes came is told by when they are seen: first of all.
  if (ReceiveSize > 0 && reception.ReceiveEvent(ReceiveSize, Now())) {
    SetClockFromGps(true);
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
      HandleSentence();
    }
    if (reception.TakeByte(ch)) {
      SetClockFromGps(true);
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
    SetClockFromGps(true);
  }
  if (waiting == 0 && reception.QuietForUs(now) >= kReceptionRestUs) {
    receptionTick_->stop();
  }
}

void Tform_main::HandleSentence() {
  const UpdateHold hold(Memo1);
  const std::int32_t number = reception.CountSentence();
  Memo1->appendPlainText(
      FromU16(keta_moji(number, 3, 1) + u" " + platform::AnsiToText(reception.gps_data)));

  const GpsReception::Verdict verdict = reception.Judge(*seams_.clock);
  if (verdict.counts) {
    Panel_utc->SetCaption(TimeCaption(reception.gps_ji, reception.gps_fun, reception.gps_byou));
  }
  if (verdict.setClock) {
    SetClockFromGps(true);
  }
  if (verdict.ends) {
    Com1->PortClose();
    CloseWhenAnswered();
  }

  const SYSTEMTIME now = seams_.clock->GetLocalTime();
  Panel_pc->SetCaption(TimeCaption(now.wHour, now.wMinute, now.wSecond));
}

void Tform_main::SetClockFromGps(bool showStatus) { SetTheClock(false, showStatus); }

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

void Tform_main::btn_time_setClick(QObject* Sender) {
  if (Sender == btn_time_set) {
    SetTheClock(true, false);
  } else {
    SetClockFromGps(false);
  }
}

void Tform_main::btn_time_setClick(TObject* /*Sender*/) { SetClockFromGps(false); }

void Tform_main::TellClockRefusal() {
  if (!reception.clock_refusal.empty()) {
    emit clockRefused(QString::fromStdString(reception.clock_refusal));
  }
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
