// Start-up cost of the window, as whole-process runs, each beside a bare Qt
// Widgets window of the same size started the same way (the floor any Qt
// program pays):
//   - time from starting the process to the window's first paint;
//   - resident memory once idle, with Com1 open on a pty (the start timer
//     opens it on the registered "Prolific" port, as on a real machine).
// Prints Markdown for docs/PERFORMANCE.md.
// bench_window_start [runs]   (offscreen; each run is a fresh process)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PtyPort.h"
#include "QtMainLoop.h"
#include "frm_main_form.h"
#include "platform/Clock.h"

extern char** environ;

namespace {

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return -1;
}

class FirstPaint : public QObject {
 public:
  std::int64_t at = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && at == 0) {
      at = MonotonicNs();
    }
    return QObject::eventFilter(watched, event);
  }
};

// Shows `window` and prints "shown <ns>", the time of its first paint (0 when
// none came within 10 s).
void ShowAndReportPaint(QWidget& window) {
  FirstPaint paint;
  window.installEventFilter(&paint);
  window.show();
  // Ends each wait for events now and then so that the time limit is seen;
  // processEvents with a time limit would spin instead of sleeping.
  QTimer tick;
  tick.start(50);
  QElapsedTimer waited;
  waited.start();
  while (paint.at == 0 && waited.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  window.removeEventFilter(&paint);
  std::printf("shown %lld\n", static_cast<long long>(paint.at));
}

// One run, in its own process: prints "shown <ns>" and "rss <kB>".
int Child(int argc, char** argv) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  QtMainLoop loop;
  platform::SetDefaultMainLoop(&loop);
  std::ostringstream dryRun;
  const std::unique_ptr<platform::Clock> clock = platform::MakeDryRunClock(dryRun);
  FormSeams seams;
  seams.mainLoop = &loop;
  seams.clock = clock.get();
  int result = 0;
  {
    Tform_main window(seams);
    QElapsedTimer waited;
    waited.start();
    ShowAndReportPaint(window);
    // Reception starts about two seconds in; then the window idles.
    QTimer tick;
    tick.start(50);
    while (window.Com1->Handle() == INVALID_HANDLE_VALUE && waited.elapsed() < 10000) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (window.Com1->Handle() == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "bench_window_start: Com1 did not open\n");
      result = 1;
    }
    QTimer::singleShot(3000, &app, &QCoreApplication::quit);
    QApplication::exec();
    std::printf("rss %ld\n", ResidentKb());
    std::fflush(stdout);
    window.Timer_hanyou->stop();
  }
  platform::SetDefaultMainLoop(nullptr);
  return result;
}

// The same run with a window of the program's size that shows one line of
// Japanese text (so it loads a CJK font, as the program must): the floor.
int BareChild(int argc, char** argv) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(453, 645);
  QLabel label(QStringLiteral("成功 失敗"), &window);
  ShowAndReportPaint(window);
  // As long as the program's window idles before its look.
  QTimer::singleShot(5000, &app, &QCoreApplication::quit);
  QApplication::exec();
  std::printf("rss %ld\n", ResidentKb());
  std::fflush(stdout);
  return 0;
}

struct Sample {
  double shownMs = 0;
  long rssKb = 0;
};

// Runs this program again with `mode`; false when the run failed.
bool Spawn(const char* self, const char* mode, Sample& out) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string arg0 = self;
  std::string arg1 = mode;
  char* childArgv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  const std::int64_t started = MonotonicNs();
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, childArgv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    std::fprintf(stderr, "bench_window_start: spawn failed: %s\n", std::strerror(spawned));
    ::close(pipeFds[0]);
    return false;
  }
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  long long shown = 0;
  long rss = 0;
  std::istringstream lines(text);
  std::string key;
  while (lines >> key) {
    if (key == "shown") {
      lines >> shown;
    } else if (key == "rss") {
      lines >> rss;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || shown == 0 || rss <= 0) {
    std::fprintf(stderr, "bench_window_start: %s run failed:\n%s\n", mode, text.c_str());
    return false;
  }
  out.shownMs = static_cast<double>(shown - started) / 1e6;
  out.rssKb = rss;
  return true;
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
    return Child(argc, argv);
  }
  if (argc > 1 && std::strcmp(argv[1], "--child-bare") == 0) {
    return BareChild(argc, argv);
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  platform::test::PtyPort receiver(7);
  if (!receiver.ok()) {
    std::fprintf(stderr, "bench_window_start: %s\n", receiver.error().c_str());
    return 1;
  }
  const std::string nameFile = receiver.portsDir() + "/COM7.name";
  std::ofstream(nameFile) << "Prolific USB-to-Serial Comm Port\n";
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  std::vector<double> shownMs, bareShownMs;
  std::vector<long> rssKb, bareRssKb;
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    Sample program;
    Sample bare;
    ok = Spawn(argv[0], "--child", program) && Spawn(argv[0], "--child-bare", bare);
    // Drain what the port was sent (the OFF command at close) for the next run.
    receiver.DrainMaster();
    shownMs.push_back(program.shownMs);
    rssKb.push_back(program.rssKb);
    bareShownMs.push_back(bare.shownMs);
    bareRssKb.push_back(bare.rssKb);
  }
  ::unlink(nameFile.c_str());
  if (!ok) {
    std::printf("A start-up run failed; see the log.\n");
    return 1;
  }

  const double shown = Median(shownMs);
  const double bareShown = Median(bareShownMs);
  const long rss = Median(rssKb);
  const long bareRss = Median(bareRssKb);
  std::printf(
      "%d runs of each, alternating, offscreen; each a fresh process. The bare window is a "
      "QWidget of the program's size with one Japanese label, in the same kind of process.\n\n",
      runs);
  std::printf("| | program | bare Qt window | ratio |\n|---|---:|---:|---:|\n");
  std::printf("| start to first paint, median ms | %.1f | %.1f | %.2f |\n", shown, bareShown,
              shown / bareShown);
  std::printf("| resident memory while running, median kB | %ld | %ld | %.2f |\n", rss, bareRss,
              static_cast<double>(rss) / static_cast<double>(bareRss));
  std::printf("\n| goal | measured | verdict |\n|---|---|---|\n");
  std::printf("| first paint within 2x of a bare Qt window's | %.2fx | %s |\n", shown / bareShown,
              shown <= 2 * bareShown ? "MET" : "MISSED");
  std::printf(
      "| resident memory within 1.5x of a bare Qt window's (Com1 open, idle) | %.2fx | %s |\n",
      static_cast<double>(rss) / static_cast<double>(bareRss),
      rss * 2 <= bareRss * 3 ? "MET" : "MISSED");
  return 0;
}
