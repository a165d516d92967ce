// The program's one window: the stored layout (frm_main_form.ui), the two
// port components, the four timers and the handlers, with the window unit's
// variables beside it. The rule of GPS reception lives apart, in
// src/reception: the window tells it of each receive event, feeds it the
// received bytes, ticks it between events and shows what it holds.
//
// Its jobs, each in a file of its own beside this one:
//   frm_main_form.cpp       default seams, start-up and timers, the port
//                           lists, reception and the clock setting
//   frm_main_view.cpp       the two views, fitted to the window manager's frame
//   frm_main_relay.cpp      the relay: commands, cycles, blink, OFF at every end
//   frm_main_exception.cpp  the standard exception report and Qt's slots
//   frm_main_clock_call.cpp a clock setting that waits for a person
//
// Its fields and timers, by their stored names:
//   Com1          the receiver's port component; the relay borrows it too
//   com_100V      set up with its stored settings and never opened: the relay
//                 commands go through Com1
//   Timer1        1 s, the blink step (Timer1Timer); stored idle, never started
//   Timer2        15 s, minimises the window once; stored idle, never started
//   Timer_start   1 s once: the GPS start (btn_gpsClick)
//   Timer_hanyou  1 s: counts start_co and ends the run after 300 ticks, or
//                 what --end-after or a calibration says
//   start_co, main_co  the two timers' counters (the window unit's variables)
#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "CommX.h"
#include "GpsReception.h"
#include "frm_main_clock_call.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/SerialApi.h"
#include "platform/SerialPortMap.h"
#include "platform/win32.h"
#include "ui_frm_main_form.h"

class QCloseEvent;
class QShowEvent;
class QTimer;
class Tform_main;

// What the window asks of the world, each replaceable for tests. An empty or
// null member means the real thing.
struct FormSeams {
  platform::SerialApi* serialApi = nullptr;  // the components' OS seam
  platform::MainLoop* mainLoop = nullptr;    // the components' notification windows
  platform::Clock* clock = nullptr;          // the PC's clock (default: the machine's)
  // The monotonic clock reception times the line by, in microseconds.
  std::function<std::int64_t()> steadyUs;
  std::function<QSize()> screenSize;  // the whole primary display, in pixels
  std::function<platform::SerialPortList()> readPortMap;
  // The standard exception report: shows the exception's message.
  std::function<void(QWidget* parent, const QString& message)> showException;
  // The blocking waits of the handlers (not the component's own pauses).
  std::function<void(std::uint32_t milliseconds)> sleep;
  // Whether the window was asked from outside to close (a signal) while a
  // handler holds its thread; empty: never. A sleep above may end early then.
  std::function<bool()> closing;
  // The window manager's word on the window's frame, where Qt's own frame
  // margins may not know it yet (WindowManagerFrame).
  std::function<std::optional<QMargins>(QWidget& window)> frameExtents;
};

// The standard exception report's message box (frm_main_exception.cpp).
void ShowExceptionInAMessageBox(QWidget* owner, const QString& message);

// The window unit's variables: the window, and the counters of two timers.
// They belong to the run, not to the window. GPS reception's are the
// window's own (Tform_main::reception): one window is one run.
extern Tform_main* form_main;
extern std::int32_t start_co;  // general-purpose timer ticks handled
extern std::int32_t main_co;   // blink phase, 1..5 once the blink timer ticked
// Back to the values at program start (tests run many windows in one process).
void ResetUnitVariables();

// The relay's OFF, which every end the program sees coming sends.
inline constexpr BYTE kRelayOffCommand[4] = {0xA0, 0x01, 0x00, 0xA1};

class Tform_main : public QWidget, public Ui::Tform_main {
  Q_OBJECT

 public:
  explicit Tform_main(FormSeams seams = {}, QWidget* parent = nullptr);
  ~Tform_main() override;
  Tform_main(const Tform_main&) = delete;
  Tform_main& operator=(const Tform_main&) = delete;

  // GPS reception's line, counters and verdicts; the handlers below feed it
  // and show what it holds. Made before the components and gone after them,
  // so that no late event of theirs finds it gone.
  GpsReception reception;

  // Measure the receiver's delay over `bursts` bursts instead of setting the
  // clock: no setting at the fifth sentence, no end at the eighth; the run
  // ends once it has them, or at the general-purpose timer's end, which
  // waits two seconds a burst (300 ticks at least).
  void Calibrate(std::int32_t bursts);

  // For a run that nobody watches: the port list is read again every
  // second until a receiver is there and its port opens, through any
  // failure to open it, instead of once at start.
  void WaitForReceiver();
  // The general-purpose timer ends the run `seconds` after its start.
  void EndAfter(std::int32_t seconds);

  // The receiver's port, as the two lists name it, once the GPS start found
  // one, and whether it opened.
  struct ReceiverPort {
    QString port;
    QString device;
  };
  [[nodiscard]] const std::optional<ReceiverPort>& receiverPort() const { return receiverPort_; }
  [[nodiscard]] bool receiverOpened() const { return receiverOpened_; }
  // What came of the last GPS setting; none until one was answered.
  [[nodiscard]] const std::optional<GpsReception::Setting>& gpsSetting() const {
    return gpsSetting_;
  }

  // The non-visual parts, with the layout's stored settings.
  std::unique_ptr<TCommX> Com1;
  std::unique_ptr<TCommX> com_100V;
  QTimer* Timer1 = nullptr;
  QTimer* Timer2 = nullptr;
  QTimer* Timer_start = nullptr;
  QTimer* Timer_hanyou = nullptr;

  // The handlers, called with their sender. They may throw; the slots below
  // are what Qt calls, each through HandleException.
  void FormShow(QObject* Sender);
  void Label1DblClick(QObject* Sender);
  void Timer_startTimer(QObject* Sender);
  void Timer_hanyouTimer(QObject* Sender);
  void Timer2Timer(QObject* Sender);
  void btn_serial_selecrClick(QObject* Sender);
  void btn_gpsClick(QObject* Sender);
  void btn_gps_stopClick(QObject* Sender);
  // The receive event of both port components; it always reads from Com1.
  void Com1Receive(TObject* Sender, std::int32_t ReceiveSize);
  // The clock setting: the PC's own time for the "TIME SET" button, the
  // fifth counted sentence's offset for anyone else (a port component never
  // is the button).
  void btn_time_setClick(QObject* Sender);
  void btn_time_setClick(TObject* Sender);
  // The relay: one command each, the two rhythms of sixteen cycles, the
  // blink step, and OFF whenever the window closes.
  void btn_r_onClick(QObject* Sender);
  void btn_r_offClick(QObject* Sender);
  void BitBtn4Click(QObject* Sender);
  void BitBtn2Click(QObject* Sender);
  void Timer1Timer(QObject* Sender);
  void FormClose(QObject* Sender);

  // The framework's standard exception report: runs `handler`; whatever it
  // throws ends up in one message box with the exception's message, and the
  // window goes on. Nothing escapes into Qt's event loop.
  void HandleException(const std::function<void()>& handler) noexcept;

  // The relay's OFF to the port its commands go to, on a handle of its own
  // and from any thread, in about `milliseconds` at most: for a forced end,
  // while the window's thread is stuck. Whether all of it was sent.
  bool RelayOffNow(std::uint32_t milliseconds);

  // Whether reception's tick runs: while the port is open and the line
  // has not been silent for long.
  [[nodiscard]] bool ReceptionTicking() const;

  // The frame's outer size (the window frame included).
  [[nodiscard]] QSize OuterSize();
  // The window manager changed the frame (framed the window after mapping,
  // or changed its decoration): the view keeps its outer size and its place.
  void FrameChanged();

 public slots:
  void Label1DblClick();
  void btn_serial_selecrClick();
  void btn_gpsClick();
  void btn_gps_stopClick();
  void btn_time_setClick();
  void btn_r_onClick();
  void btn_r_offClick();
  void BitBtn4Click();
  void BitBtn2Click();
  void Timer1Timer();
  void Timer_startTimer();
  void Timer_hanyouTimer();
  void Timer2Timer();

 signals:
  // The fifth sentence that counted has set the clock, or tried to: how far
  // off the PC was (GpsReception::clock_offset_ms), whether it took, and
  // whether by the receiver's delay (else by the half-second rule).
  void clockSettingDone(qint64 offsetMs, bool set, bool timed);
  // The clock was not set, and not asked: why (GpsReception::clock_refusal).
  void clockRefused(const QString& reason);
  // Reception has something to tell a person once (GpsReception::tell).
  void receptionNotice(const QString& text);
  // A GPS setting was answered (gpsSetting()), shown and told.
  void gpsSettingAnswered();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The two views (frm_main_view.cpp).
  void CompactView();
  void ExpandedView();
  void PlaceAtBottomRight();
  void SetOuterSize(int width, int height);
  QMargins FrameMargins();
  void FitView();
  void ListPorts();
  void HandleSentence();
  // The GPS setting: the fifth counted sentence's offset, for the sentence
  // handler (which shows the result on the status panel) and for the "TIME
  // SET" handler called by anyone but the button (which does not).
  void SetClockFromGps(bool showStatus);
  // Both settings: the clock is asked here, or on a thread of its own
  // where its answer may wait for a person; the answer is then kept, told,
  // shown on the status panel with `showStatus`, and ends a run that waited
  // for it.
  void SetTheClock(bool ownTime, bool showStatus);
  void ClockAnswered(bool showStatus);
  void ShowClockSetting();
  void CloseWhenAnswered();
  void TellClockRefusal();
  [[nodiscard]] Moment Now() const;
  void ReceptionTick();
  void TrimMemo();
  void SendRelayCommand(const BYTE (&command)[4]);
  bool WaitTransmitted(std::int32_t bytes);
  void CycleRelay(std::uint32_t onMilliseconds, std::uint32_t offMilliseconds);

  FormSeams seams_;
  std::unique_ptr<platform::Clock> ownClock_;
  // The view: its outer size (none before the show handler), the frame it
  // was fitted to, and the frame's top-left once placed (Left, Top), which
  // follows the window when someone else moves it.
  QSize view_;
  QMargins viewFrame_;
  std::optional<QPoint> placedAt_;
  bool fitting_ = false;
  // Reception's own tick between receive events: that the program is
  // there; and the moment a burst's line has gone quiet.
  QTimer* receptionTick_ = nullptr;
  QTimer* burstEnd_ = nullptr;
  std::int32_t hanyouEnd_ = 300;  // general-purpose ticks before the run ends
  GpsReception::Setting lastSetting_;
  std::unique_ptr<ClockCall> clockCall_ = std::make_unique<ClockCall>();
  std::atomic<std::int32_t> relayPortNo_{-1};  // ListBox1's port; -1: none selected
  bool closeWhenAnswered_ = false;             // the run has ended but for the clock's answer
  QTimer* receiverWait_ = nullptr;             // a second's wait for the receiver (WaitForReceiver)
  std::optional<ReceiverPort> receiverPort_;
  bool receiverOpened_ = false;
  std::optional<GpsReception::Setting> gpsSetting_;
};

// Who stands in for the two fonts of the layout where the system lacks them
// (every system but Windows): the Japanese fonts at hand.
void InstallFontSubstitutes();
