#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "signals.h"

namespace {

constexpr int kClosingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The self-pipe: the handler's only way to the event loop. Its write end is
// never closed, so a late signal never writes into a reused descriptor.
int wakeWrite = -1;
std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

extern "C" void OnClosingSignal(int signo) {
  if (signalled.exchange(true)) {
    // The window could not close yet, or is closing: this one ends the
    // program now, as if it had never been caught.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, nullptr);
    raise(signo);
    return;
  }
  const int saved = errno;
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
