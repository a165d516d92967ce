// Start-up cost of the window, as whole-process runs:
//   - time from starting the process to the window's first paint;
//   - resident memory once idle, with Com1 open on a pty (the start timer
//     opens it on the registered "Prolific" port, as on a real machine).
// bench_window_start [runs]   (offscreen; each run is a fresh process)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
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
    FirstPaint paint;
    window.installEventFilter(&paint);
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (paint.at == 0 && waited.elapsed() < 10000) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    std::printf("shown %lld\n", static_cast<long long>(paint.at));
    // Reception starts about two seconds in; then the window idles.
    while (window.Com1->Handle() == INVALID_HANDLE_VALUE && waited.elapsed() < 10000) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
    return Child(argc, argv);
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

  std::vector<double> shownMs;
  std::vector<long> rssKb;
  for (int run = 0; run < runs; ++run) {
    int out[2];
    if (::pipe(out) != 0) {
      return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char child[] = "--child";
    char* childArgv[] = {argv[0], child, nullptr};
    pid_t pid = 0;
    const std::int64_t started = MonotonicNs();
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, childArgv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      std::fprintf(stderr, "bench_window_start: spawn failed: %s\n", std::strerror(spawned));
      return 1;
    }
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Drain what the port was sent (the OFF command at close) for the next run.
    receiver.DrainMaster();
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
      std::fprintf(stderr, "bench_window_start: run %d failed:\n%s\n", run + 1, text.c_str());
      ::unlink(nameFile.c_str());
      return 1;
    }
    shownMs.push_back(static_cast<double>(shown - started) / 1e6);
    rssKb.push_back(rss);
  }
  ::unlink(nameFile.c_str());

  std::sort(shownMs.begin(), shownMs.end());
  std::sort(rssKb.begin(), rssKb.end());
  std::printf("runs: %d (offscreen)\n", runs);
  std::printf("start to first paint: median %.1f ms (min %.1f, max %.1f)\n",
              shownMs[shownMs.size() / 2], shownMs.front(), shownMs.back());
  std::printf("resident memory, idle with Com1 open: median %ld kB (min %ld, max %ld)\n",
              rssKb[rssKb.size() / 2], rssKb.front(), rssKb.back());
  return 0;
}
