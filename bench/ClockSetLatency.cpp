// From the carriage return that ends the fifth valid "$GNGGA" sentence to
// the window's clock-setting call, through the whole road: pty, driver,
// receive thread, the Qt event loop, Com1Receive and the sentence handling.
// The setting waits for the burst's end (the line quiet for 50 ms: a date
// may still come), and it moves the clock by an offset taken at the burst's
// start, so what counts is how soon after that end the call comes.
// Each run is a fresh window on a pty registered as a "Prolific" port, with
// a clock seam that records when SetSystemTime is called (and sets nothing).
// A second thread plays the receiver, so the main thread sits idle in Qt's
// event loop when the CR comes, as in the program.
// Prints Markdown for docs/PERFORMANCE.md.
// bench_clock_set [runs]   (offscreen)

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AfterTheVersion.h"
#include "BurstTiming.h"
#include "PtyPort.h"
#include "QtMainLoop.h"
#include "frm_main_form.h"
#include "gps_sim/Nmea.h"
#include "platform/Clock.h"

namespace {

using Steady = std::chrono::steady_clock;

// Reads a fixed time and records, on the steady clock, when it is set.
class RecordingClock final : public platform::Clock {
 public:
  SYSTEMTIME GetSystemTime() override { return AfterTheVersion(3, 0, 0, 0); }
  BOOL SetSystemTime(const SYSTEMTIME& /*time*/) override {
    setAtNs.store(Steady::now().time_since_epoch().count());
    return TRUE;
  }
  std::atomic<std::int64_t> setAtNs{0};  // written on the main thread, read by the run
};

// A valid sentence for second `s` of 03:15, checksum and all, without CR LF.
std::string Sentence(int s) {
  char body[128];
  std::snprintf(body, sizeof body,
                "GNGGA,0315%02d.00,3541.1493,N,13945.3212,E,1,08,1.0,40.0,M,39.5,M,,", s % 60);
  return gps_sim::NmeaSentence(body, "");
}

// One window from start to the clock setting; the latency in ms, or a
// negative value when it did not come.
double Run(platform::test::PtyPort& pty, QtMainLoop& loop) {
  ResetUnitVariables();
  RecordingClock clock;
  FormSeams seams;
  seams.mainLoop = &loop;
  seams.clock = &clock;
  Tform_main window(seams);
  window.show();
  // Ends each wait for events now and then so that the deadlines are seen;
  // processEvents with a time limit would spin instead of sleeping.
  QTimer tick;
  tick.start(50);

  auto const deadline = Steady::now() + std::chrono::seconds(15);
  while (window.Com1->Handle() == INVALID_HANDLE_VALUE && Steady::now() < deadline) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  if (window.Com1->Handle() == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "bench_clock_set: Com1 did not open\n");
    return -1;
  }

  std::atomic<std::int64_t> crAtNs{0};
  std::thread receiver([&pty, &crAtNs] {
    for (int i = 1; i <= 4; ++i) {
      pty.WriteMaster(Sentence(i) + "\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    pty.WriteMaster(Sentence(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    crAtNs.store(Steady::now().time_since_epoch().count());
    pty.WriteMaster("\r\n");
  });
  while (clock.setAtNs.load() == 0 && Steady::now() < deadline) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  receiver.join();
  window.Timer_hanyou->stop();
  if (clock.setAtNs.load() == 0) {
    std::fprintf(stderr, "bench_clock_set: the clock was not set\n");
    return -1;
  }
  return static_cast<double>(clock.setAtNs.load() - crAtNs.load()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  platform::test::PtyPort pty(7);
  if (!pty.ok()) {
    std::fprintf(stderr, "bench_clock_set: %s\n", pty.error().c_str());
    return 1;
  }
  std::ofstream(pty.portsDir() + "/COM7.name") << "Prolific USB-to-Serial Comm Port\n";

  QApplication app(argc, argv);
  QtMainLoop loop;
  platform::SetDefaultMainLoop(&loop);
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    double const one = Run(pty, loop);
    pty.DrainMaster(std::chrono::milliseconds(20));
    if (one < 0) {
      break;
    }
    ms.push_back(one);
    std::fprintf(stderr, "run %d: %.3f ms\n", run + 1, one);
  }
  platform::SetDefaultMainLoop(nullptr);
  if (ms.size() != static_cast<std::size_t>(runs)) {
    std::printf("The clock was not set in every run; see the log.\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  double const median = ms[ms.size() / 2];
  double const quietMs = static_cast<double>(BurstTiming::kQuietUs) / 1000;
  std::printf(
      "%d runs, each a fresh window on a pty; from the write of the fifth valid sentence's CR "
      "to the SetSystemTime call (a recording clock seam). The burst ends once the line has "
      "been quiet for %.0f ms after the CR.\n\n",
      runs, quietMs);
  std::printf("| goal | measured | verdict |\n|---|---|---|\n");
  std::printf(
      "| burst's end to clock-setting call under 10 ms (median) | median %.3f ms after the "
      "end (CR to call: median %.3f ms, min %.3f, max %.3f) | %s |\n",
      median - quietMs, median, ms.front(), ms.back(), median - quietMs < 10.0 ? "MET" : "MISSED");
  return 0;
}
