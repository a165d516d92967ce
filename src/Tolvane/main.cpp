// Tolvane: sets the PC's clock from a USB GPS receiver and drives a USB relay.
// The program body only starts the application, creates the window and runs
// the event loop; everything else lives in the window.

#include <QApplication>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Calibration.h"
#include "ClockText.h"
#include "QtMainLoop.h"
#include "ReceiverDelay.h"
#include "RecordLine.h"
#include "frm_main_form.h"
#include "frm_main_picture.h"
#include "frm_main_platform.h"
#include "own_code.h"
#include "picture_folder.h"
#include "platform/Clock.h"
#include "platform/ClockRecord.h"
#include "platform/MainLoop.h"
#include "platform/Privileges.h"
#include "platform/Settings.h"
#include "platform/win32.h"
#include "signals.h"

namespace {

constexpr const char* kVersion = TOLVANE_VERSION;  // from project() in CMakeLists.txt

constexpr std::int32_t kDefaultBursts = 300;
constexpr std::int32_t kMaxBursts = 100'000;
constexpr std::int32_t kMaxEndAfter = 3600;

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: Tolvane [--dry-run] [--screenshots DIR] [--receiver-delay SECONDS]\n"
               "               [--unattended] [--end-after SECONDS]\n"
               "       Tolvane --calibrate [--bursts N]\n"
               "Sets the PC's clock from a USB GPS receiver and drives a USB relay.\n"
               "\n"
               "  --dry-run   never set the clock: print what would be set, and print each\n"
               "              change of the three status panels as a line\n"
               "  --screenshots DIR\n"
               "              save a picture of the window as DIR/waiting.png when reception\n"
               "              starts and as DIR/success.png or DIR/failure.png when the clock\n"
               "              is set; DIR must be yours and closed to group and others\n"
               "  --receiver-delay SECONDS\n"
               "              the receiver's delay, from the UTC second to the first byte of\n"
               "              its burst (0 to 0.999): the clock is then set to within\n"
               "              milliseconds. Without it, the one stored in %s\n"
               "              (ReceiverDelay) is used; without either, the clock is set half a\n"
               "              second after each time sentence, up to half a second wrong. The\n"
               "              program says at start which one it uses.\n"
               "  --unattended\n"
               "              for a run that nobody watches (at start-up): wait for the\n"
               "              receiver, show no message box, end with status 0 when the clock\n"
               "              was set and 1 otherwise; runs offscreen where there is no display\n"
               "  --end-after SECONDS\n"
               "              end the run after SECONDS (1 to %d) instead of 300\n"
               "  --calibrate measure the receiver's delay on a PC whose clock is right (kept\n"
               "              by NTP): never sets the clock, prints \"Receiver delay ...\" and\n"
               "              stores it where it may (as administrator or root)\n"
               "  --bursts N  with --calibrate: measure N bursts, N seconds (default %d)\n"
               "  --help      show this help and end\n"
               "  --version   show the version and end\n"
               "Every run that sets the clock, or fails to, adds a line to %s\n"
               "(not --dry-run).\n",
               platform::SettingsPlace().c_str(), static_cast<int>(kMaxEndAfter),
               static_cast<int>(kDefaultBursts),
               platform::PathText(platform::ClockRecordPath()).c_str());
}

// Pictures of the window at the two moments a user looks for: reception
// started, and the clock set (or not). A folder that cannot take them is
// said once, at start, and the run goes on without pictures.
void SaveScreenshots(Tform_main& window, const QString& dir) {
  auto folder = std::make_shared<const PictureFolder>(dir);
  if (!folder->problem().empty()) {
    std::fprintf(stderr, "Tolvane: %s\n", folder->problem().c_str());
    return;
  }
  // Taken once the handler that changed the panel has finished the window.
  auto* later = new QTimer(&window);
  later->setSingleShot(true);
  later->setInterval(0);
  auto name = std::make_shared<QString>();
  QObject::connect(later, &QTimer::timeout, &window, [&window, folder, name] {
    if (!folder->Save(WindowPicture(window), *name)) {
      std::fprintf(stderr, "Tolvane: cannot save %s\n",
                   folder->PathOf(*name).toLocal8Bit().constData());
    }
  });
  QObject::connect(
      window.Panel_start, &TPanel::captionChanged, &window, [later, name](const QString& caption) {
        static const QHash<QString, QString> kPictures{{QStringLiteral("待機"), "waiting.png"},
                                                       {QStringLiteral("成功"), "success.png"},
                                                       {QStringLiteral("失敗"), "failure.png"}};
        const auto picture = kPictures.find(caption);
        if (picture != kPictures.end()) {
          *name = picture.value();
          later->start();
        }
      });
}

#ifndef _WIN32
// On Wayland the window runs through XWayland where there is one, so that
// it sits where it is placed and stays on top. (Windows has one platform,
// whatever X or Wayland variables a user's environment carries.)
void ChoosePlatform(int argc, char** argv, bool unattended) {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value != nullptr ? value : "");
  };
  PlatformEnvironment environment{variable("QT_QPA_PLATFORM"), variable("WAYLAND_DISPLAY"),
                                  variable("XDG_SESSION_TYPE"), variable("DISPLAY")};
  environment.unattended = unattended;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    environment.platformOption =
        environment.platformOption || arg == "-platform" || arg == "--platform";
  }
  const std::string_view platform = WindowPlatform(environment);
  if (!platform.empty()) {
    qputenv("QT_QPA_PLATFORM",
            QByteArray(platform.data(), static_cast<qsizetype>(platform.size())));
  }
}
#endif

// What the command line asks, in the two passes around QApplication: ours
// first (--help and --version need no display), the rest once Qt has taken
// its own options out of argv.
struct Options {
  bool dryRun = false;
  QString screenshots;
  std::optional<std::string> receiverDelay;  // --receiver-delay's text
  std::optional<std::int32_t> calibrate;     // bursts to measure
  bool unattended = false;
  std::optional<std::int32_t> endAfter;  // seconds
  ReceiverDelayChoice delay;
  std::optional<int> endWith;  // end at once with this status
};

// Ends the start with status 2 and one line on standard error.
Options& Refuse(Options& options, const std::string& why) {
  std::fprintf(stderr, "Tolvane: %s\n", why.c_str());
  options.endWith = 2;
  return options;
}

// A whole number from 1 to `most`, or none.
std::optional<std::int32_t> WholeNumber(const std::string& text, std::int32_t most) {
  const bool digits = !text.empty() && text.size() <= 6 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const long value = digits ? std::strtol(text.c_str(), nullptr, 10) : 0;
  if (value < 1 || value > most) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// Ours, read before Qt sees the command line: what needs no display, and
// every value checked, so that a bad one ends the start at once.
Options ReadOwnOptions(int argc, char** argv) {
  Options options;
  std::optional<std::string> bursts;
  std::optional<std::string> endAfter;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      PrintUsage(stdout);
      options.endWith = 0;
      return options;
    }
    if (arg == "--version") {
      std::printf("Tolvane %s\n", kVersion);
      options.endWith = 0;
      return options;
    }
    options.dryRun = options.dryRun || arg == "--dry-run";
    options.unattended = options.unattended || arg == "--unattended";
    if (arg == "--calibrate") {
      options.calibrate = kDefaultBursts;
    } else if (arg == "--receiver-delay" || arg == "--bursts" || arg == "--end-after") {
      if (i + 1 >= argc) {
        return Refuse(options, std::string(arg) + " wants a value");
      }
      (arg == "--bursts"      ? bursts
       : arg == "--end-after" ? endAfter
                              : options.receiverDelay) = argv[++i];
    }
  }
  if (bursts) {
    if (!options.calibrate) {
      return Refuse(options, "--bursts goes with --calibrate");
    }
    options.calibrate = WholeNumber(*bursts, kMaxBursts);
    if (!options.calibrate) {
      return Refuse(options, "--bursts wants a whole number from 1 to " +
                                 std::to_string(kMaxBursts) + ", not \"" + *bursts + "\"");
    }
  }
  if (endAfter) {
    options.endAfter = WholeNumber(*endAfter, kMaxEndAfter);
    if (!options.endAfter) {
      return Refuse(options, "--end-after wants seconds, a whole number from 1 to " +
                                 std::to_string(kMaxEndAfter) + ", not \"" + *endAfter + "\"");
    }
  }
  if (options.calibrate && options.unattended) {
    return Refuse(options, "--calibrate needs a person to read what it measured: no --unattended");
  }
  if (options.calibrate) {
    if (options.receiverDelay) {
      return Refuse(options, "--calibrate measures the receiver's delay: no --receiver-delay");
    }
    return options;
  }
  // The store is read only when the command line gives no delay, so that a
  // broken one can be overridden.
  options.delay = ChooseReceiverDelay(
      options.receiverDelay,
      options.receiverDelay ? platform::SettingsRead{} : platform::ReadSettings(),
      platform::SettingsPlace());
  if (!options.delay.error.empty()) {
    return Refuse(options, options.delay.error);
  }
  return options;
}

// Anything left that is neither Qt's nor ours is a mistake.
void ReadTheRest(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--screenshots" && i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
      options.screenshots = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--receiver-delay" || arg == "--bursts" || arg == "--end-after") {
      ++i;  // checked before Qt
    } else if (arg != "--dry-run" && arg != "--calibrate" && arg != "--unattended") {
      std::fprintf(stderr, "Tolvane: unknown option '%s'\n", argv[i]);
      PrintUsage(stderr);
      options.endWith = 2;
      return;
    }
  }
}

// A window program has no console of its own: answer in the one it was
// started from, if any, unless the output is redirected.
void AnswerInTheStartingConsole() {
#ifdef _WIN32
  const auto unset = [](DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
  };
  const bool outUnset = unset(STD_OUTPUT_HANDLE);
  const bool errUnset = unset(STD_ERROR_HANDLE);
  if ((outUnset || errUnset) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (outUnset) {
      (void)std::freopen("CONOUT$", "w", stdout);
    }
    if (errUnset) {
      (void)std::freopen("CONOUT$", "w", stderr);
    }
  }
#endif
}

// Setuid or a file capability would hand the clock, and whatever the
// environment loads into the process (Qt's plugins), to every user. The
// clock is asked of the system's time service instead, which knows whom to
// let set it.
bool RefusesRaisedPrivileges() {
  if (!platform::RunsWithRaisedPrivileges()) {
    return false;
  }
  std::fputs(
      "Tolvane: refusing to run with raised privileges (setuid, setgid or file "
      "capabilities); the clock is set through the system's time service, which polkit "
      "authorises: remove them (setcap -r) and see README, \"Installing on Linux\"\n",
      stderr);
  return true;
}

// Said once: every time shown and set is then UTC.
void WarnOfAMissingZone() {
  if (const std::string zone = platform::TimeZoneProblem(); !zone.empty()) {
    std::fprintf(stderr, "Tolvane: %s\n", zone.c_str());
  }
}

// What Qt must know before QApplication is made.
void PrepareQt([[maybe_unused]] int argc, [[maybe_unused]] char** argv,
               [[maybe_unused]] bool unattended) {
  // The layout is in pixels for 96 dpi and must not be scaled.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
#ifndef _WIN32
  ChoosePlatform(argc, argv, unattended);
#endif
}

void NameTheApplication() {
  QApplication::setApplicationName(QStringLiteral("Tolvane"));
  QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
  // Ties the window to its desktop entry (icon and name on Wayland).
  QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));
}

// The dry run prints each change of the three panels as a line.
void PrintPanelChanges(Tform_main& window) {
  for (TPanel* panel : {window.Panel_start, window.Panel_utc, window.Panel_pc}) {
    QObject::connect(panel, &TPanel::captionChanged, panel, [panel](const QString& caption) {
      std::cout << panel->objectName().toStdString() << ' ' << caption.toStdString() << std::endl;
    });
  }
}

// How far off the PC was: what users ask first, for real and in a dry run.
// A refusal is said as the clock says its own failures, on standard error.
void PrintClockSetting(Tform_main& window, bool delayKnown) {
  QObject::connect(&window, &Tform_main::clockSettingDone, &window,
                   [delayKnown](qint64 offsetMs, bool set, bool timed) {
                     std::cout << ClockOffsetLine(offsetMs, set) << std::endl;
                     if (delayKnown && !timed) {
                       std::cerr << "Tolvane: no burst of the receiver's began where its start "
                                    "could be seen (no quiet line between bursts): the clock "
                                    "was set by the half-second rule"
                                 << std::endl;
                     }
                   });
  QObject::connect(&window, &Tform_main::clockRefused, &window, [](const QString& reason) {
    std::cerr << "Tolvane: the clock was not set: " << reason.toStdString() << std::endl;
  });
  QObject::connect(&window, &Tform_main::receptionNotice, &window, [](const QString& text) {
    std::cerr << "Tolvane: " << text.toStdString() << std::endl;
  });
}

// A delay measured on a PC whose clock nobody keeps right is only as right
// as that clock.
void WarnOfAnUnsyncedClock() {
  const platform::ClockSync sync = platform::ClockSynchronisation();
  if (!sync.known) {
    std::fprintf(stderr,
                 "Tolvane: cannot tell that the PC's clock is synchronised (%s): the delay "
                 "measured is only as right as the PC's clock\n",
                 sync.why.c_str());
  } else if (!sync.synchronised) {
    std::fprintf(stderr,
                 "Tolvane: the PC's clock is not synchronised (%s): the delay measured is only "
                 "as right as the PC's clock\n",
                 sync.why.c_str());
  }
}

// How a person with the right stores the delay.
std::string StoreByHand(const std::string& value) {
  const std::string name(kReceiverDelaySetting);
#ifdef _WIN32
  return "as an administrator, run: reg add \"HKLM\\SOFTWARE\\Tolvane\" /v " + name +
         " /t REG_SZ /d " + value + " /f";
#else
  return "as root, put the line " + name + "=" + value + " in " + platform::SettingsPlace();
#endif
}

// The measurement's end: one line with the delay, and the delay stored
// where this user may store it. The program's status.
int EndCalibration(const Calibration& calibration) {
  const CalibrationResult result = calibration.Result();
  if (!calibration.Done()) {
    std::fprintf(stderr,
                 "Tolvane: the receiver's delay was not measured: the run ended after %d of "
                 "%d bursts whose start could be seen\n",
                 static_cast<int>(result.bursts), static_cast<int>(calibration.Wanted()));
    return 1;
  }
  std::cout << CalibrationLine(result) << std::endl;
  if (const std::string refusal = CalibrationRefusal(result); !refusal.empty()) {
    std::fprintf(stderr, "Tolvane: the receiver's delay was not stored: %s\n", refusal.c_str());
    return 1;
  }
  const std::string value = Seconds(result.DelayMs());
  const std::string error = platform::StoreSetting(kReceiverDelaySetting, value);
  if (error.empty()) {
    std::fprintf(stderr, "Tolvane: the receiver's delay is stored in %s\n",
                 platform::SettingsPlace().c_str());
  } else {
    std::fprintf(stderr, "Tolvane: the receiver's delay was not stored (%s): %s\n", error.c_str(),
                 StoreByHand(value).c_str());
  }
  return 0;
}

// Nobody is there to close a message box: what it would say is a line on
// standard error (once while it repeats, as a port that stays busy does),
// and the last of them goes into the record.
std::function<void(QWidget*, const QString&)> ReportOnStandardError(
    const std::shared_ptr<std::string>& last) {
  return [last](QWidget*, const QString& message) {
    const std::string text = message.toStdString();
    if (text != *last) {
      std::fprintf(stderr, "Tolvane: %s\n", text.c_str());
    }
    *last = text;
  };
}

// One line in the record of settings; a record that cannot be written is
// said and never stops anything.
void Record(RecordEntry entry, const Tform_main& window, platform::Clock& clock) {
  entry.utcMs = clock.NowUs() / 1000;
  if (const auto& port = window.receiverPort()) {
    entry.port = port->port.toStdString();
    entry.device = port->device.toStdString();
  }
  const std::string why =
      platform::AppendToRecord(platform::ClockRecordPath(), kRecordHeader, RecordLine(entry));
  if (!why.empty()) {
    std::fprintf(stderr, "Tolvane: the setting was not recorded: %s\n", why.c_str());
  }
}

// The window, from its creation to its close; the event loop's status.
int RunTheWindow(const Options& options) {
  QtMainLoop mainLoop;
  platform::SetDefaultMainLoop(&mainLoop);
  InstallFontSubstitutes();

  const std::unique_ptr<platform::Clock> clock =
      options.dryRun ? platform::MakeDryRunClock(std::cout)
                     : platform::MakeSystemClock(options.unattended);
  FormSeams seams;
  auto lastReport = std::make_shared<std::string>();
  if (options.unattended) {
    seams.showException = ReportOnStandardError(lastReport);
  }
  seams.mainLoop = &mainLoop;
  seams.clock = clock.get();
  // A closing signal cuts the handlers' waits short (the relay's cycling).
  seams.sleep = SleepUnlessClosing;
  seams.closing = CloseRequested;
  // Offscreen nobody frames the window: it is laid out, and pictured, in a
  // frame like a window manager's.
  if (DrawnOffscreen()) {
    seams.frameExtents = [](QWidget&) { return std::optional<QMargins>(kDrawnFrame); };
  }

  int result = 0;
  {
    Tform_main window(seams);
    form_main = &window;
    window.reception.SetReceiverDelay(options.delay.ms);
    if (options.unattended) {
      window.WaitForReceiver();
    }
    if (options.endAfter) {
      window.EndAfter(*options.endAfter);
    }
    // A dry run sets nothing, and a calibration never sets the clock.
    const bool recorded = !options.dryRun && !options.calibrate;
    if (recorded) {
      QObject::connect(
          &window, &Tform_main::gpsSettingAnswered, &window, [&window, &clock, &options] {
            Record(SettingEntry(*window.gpsSetting(), options.delay.ms), window, *clock);
          });
    }
    if (options.calibrate) {
      window.Calibrate(*options.calibrate);
    } else if (options.dryRun) {
      PrintPanelChanges(window);
    }
    PrintClockSetting(window, options.delay.ms.has_value());
    if (!options.screenshots.isEmpty()) {
      SaveScreenshots(window, options.screenshots);
    }
    CloseOnSignals(window);
    // A forced end leaves the relay OFF too.
    OnForcedEnd([&window] { window.RelayOffNow(kForcedEndGraceMs / 2); });
    window.show();
    result = QApplication::exec();
    OnForcedEnd(nullptr);
    if (recorded && !window.gpsSetting()) {
      RecordEntry entry;
      entry.result = window.receiverOpened() ? kRecordNoFix : kRecordNoReceiver;
      entry.detail = *lastReport;
      Record(entry, window, *clock);
    }
    if (options.unattended) {
      result = window.gpsSetting() && window.gpsSetting()->set ? 0 : 1;
    }
    if (const Calibration* calibration = window.reception.calibration()) {
      result = EndCalibration(*calibration);
    }
    form_main = nullptr;
  }
  platform::SetDefaultMainLoop(nullptr);
  return result;
}

// The ports' worker threads end on their own shortly after the close; they
// must be gone before the statics they use are destroyed.
void WaitForTheWorkerThreads() {
  for (int i = 0; i < 400 && TThread::RunningCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreBrokenPipes();
  AnswerInTheStartingConsole();
  // Before anything of Qt's: what may load into the program (Windows).
  if (const int refused = LoadOnlyOwnCode(argc, argv); refused != 0) {
    return refused;
  }
  if (RefusesRaisedPrivileges()) {
    return 1;
  }
  Options options = ReadOwnOptions(argc, argv);
  if (options.endWith) {
    return *options.endWith;
  }
  WarnOfAMissingZone();
  if (options.calibrate) {
    WarnOfAnUnsyncedClock();
  } else {
    std::cout << ReceiverDelayLine(options.delay) << std::endl;
  }
  PrepareQt(argc, argv, options.unattended);
  QApplication app(argc, argv);
  NameTheApplication();
  ReadTheRest(argc, argv, options);
  if (options.endWith) {
    return *options.endWith;
  }
  const int result = RunTheWindow(options);
  WaitForTheWorkerThreads();
  return result;
}
