#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "signals.h"

namespace {

constexpr int kClosingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The self-pipe: the handler's only way to the event loop. Its write end is
// never closed, so a late signal never writes into a reused descriptor.
int wakeWrite = -1;
// When the first closing signal came (CLOCK_MONOTONIC, ns; 0 for none yet).
std::atomic<std::int64_t> closingSince{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "used in a signal handler");

// One end often comes as two signals in a row: `timeout` signals the program
// and then its process group, a closed terminal's hang-up may be followed by
// the shell's SIGTERM. Only a close that has run this long without ending
// the program is taken as hung, and given up for the next signal.
constexpr std::int64_t kHungCloseNs = 2'000'000'000;

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  // Never 0, which means "no signal yet".
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + 1;
}

extern "C" void OnClosingSignal(int signo) {
  const int saved = errno;
  const std::int64_t now = MonotonicNs();
  std::int64_t first = 0;
  if (!closingSince.compare_exchange_strong(first, now)) {
    if (now - first >= kHungCloseNs) {
      // The window could not close in all that time (busy, or the close
      // hangs): this one ends the program now, as if it had never been caught.
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      sigemptyset(&fallback.sa_mask);
      sigaction(signo, &fallback, nullptr);
      raise(signo);
    }
    // Sooner, it is the same end told twice: the close it asked for goes on.
    errno = saved;
    return;
  }
  const char byte = static_cast<char>(signo);
  if (write(wakeWrite, &byte, 1) < 0) {
    // Nothing else a handler may do about it.
  }
  errno = saved;
}

}  // namespace

void CloseOnSignals(QWidget& window) {
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "Tolvane: no pipe for signals (%s); they end the program at once\n",
                 std::strerror(errno));
    return;
  }
  wakeWrite = pipe[1];
  const int wakeRead = pipe[0];
  auto* notifier = new QSocketNotifier(wakeRead, QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, wakeRead] {
    char bytes[16];
    while (read(wakeRead, bytes, sizeof bytes) > 0) {
    }
    window.close();
  });

  for (const int signo : kClosingSignals) {
    struct sigaction before {};
    if (sigaction(signo, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = OnClosingSignal;
    sigemptyset(&action.sa_mask);
    // Whatever the main thread or a port's thread was waiting in goes on.
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
  }
}
