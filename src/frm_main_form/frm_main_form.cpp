#include "frm_main_form.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "frm_main_rules.h"

Tform_main* form_main = nullptr;
std::int32_t start_co = 0;
std::int32_t main_co = 0;
std::string gps_data;
std::uint16_t gps_ji = 0;
std::uint16_t gps_fun = 0;
std::uint16_t gps_byou = 0;
std::int32_t time_set_count = 0;
std::int32_t recive_co = 0;
BOOL set_error = 0;

void ResetUnitVariables() {
  form_main = nullptr;
  start_co = 0;
  main_co = 0;
  gps_data.clear();
  gps_ji = 0;
  gps_fun = 0;
  gps_byou = 0;
  time_set_count = 0;
  recive_co = 0;
  set_error = 0;
}

namespace {

constexpr int kCompactWidth = 453;
constexpr int kCompactHeight = 299;
constexpr int kExpandedWidth = 653;
constexpr int kExpandedHeight = 687;
// Distance of the compact window from the right and bottom display edges.
constexpr int kRightGap = 10;
constexpr int kBottomGap = 30;

// A list box's ItemIndex := index: the row becomes current and selected.
void SetItemIndex(QListWidget* list, int index) { list->setCurrentRow(index); }

std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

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

  Com1 = std::make_unique<TCommX>(nullptr, *seams_.serialApi, *seams_.mainLoop);
  Com1->SetPortNo(0);
  Com1->SetFlowCtrl(cfcNone);
  Com1->SetTimeOutTrans(30000);
  Com1->SetTimeOutReceive(30000);
  com_100V = std::make_unique<TCommX>(nullptr, *seams_.serialApi, *seams_.mainLoop);
  com_100V->SetPortNo(4);
  com_100V->SetFlowCtrl(cfcNone);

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
  connect(Timer2, &QTimer::timeout, this, qOverload<>(&Tform_main::Timer2Timer));
  connect(Timer_start, &QTimer::timeout, this, qOverload<>(&Tform_main::Timer_startTimer));
  connect(Timer_hanyou, &QTimer::timeout, this, qOverload<>(&Tform_main::Timer_hanyouTimer));
  Timer_start->start();
  Timer_hanyou->start();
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

QSize Tform_main::OuterSize() const { return frameGeometry().size(); }

void Tform_main::SetOuterSize(int width, int height) {
  // Frame margins are what the frame adds to the client area; 0 offscreen,
  // and on X11 only known once the window manager framed the window.
  const QSize frame = frameGeometry().size() - geometry().size();
  setFixedSize(width - frame.width(), height - frame.height());
}

void Tform_main::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows are the system's (a restore from the taskbar); the
  // show handler runs when the program shows the window.
  if (!event->spontaneous()) {
    HandleException([this] { FormShow(this); });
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
  const QSize outer = OuterSize();
  move(screen.width() - outer.width() - kRightGap, screen.height() - outer.height() - kBottomGap);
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
  if (start_co <= 300) {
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
  gps_data.clear();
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
}

void Tform_main::btn_gps_stopClick(QObject* /*Sender*/) { Com1->PortClose(); }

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
