#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "signals.h"

namespace {

constexpr int kClosingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The self-pipe: the handler's only way to the event loop. Its write end is
// never closed, so a late signal never writes into a reused descriptor.
int wakeWrite = -1;
int wakeRead = -1;
// When the first closing signal came (CLOCK_MONOTONIC, ns; 0 for none yet).
std::atomic<std::int64_t> closingSince{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "used in a signal handler");

// The forced end: the handler's way to the thread that ends the program
// (-1: none, the handler ends it itself), and the signal that forced it.
int forceWrite = -1;
std::atomic<int> forcedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

std::mutex lastWordsMutex;
std::function<void()> lastWords;  // guarded by lastWordsMutex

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
      // hangs): this one ends the program, after the last words that the
      // forcing thread says; without that thread, now.
      int none = 0;
      if (forceWrite >= 0 && forcedBy.compare_exchange_strong(none, signo)) {
        const char byte = static_cast<char>(signo);
        if (write(forceWrite, &byte, 1) == 1) {
          errno = saved;
          return;
        }
      } else if (forceWrite >= 0) {
        errno = saved;
        return;  // already being forced, within its bound
      }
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

// Ends the program by `signo`, as if it had never been caught.
[[noreturn]] void EndBy(int signo) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signo, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  kill(getpid(), signo);
  // The default action of every closing signal ends the process; in case
  // it somehow did not:
  _exit(128 + signo);
}

// Waits for a forced end; then the last words, for at most the grace, on a
// thread of their own (they may hang on a stuck device), and the end.
void ForceEndWhenTold(int readEnd) {
  char byte = 0;
  while (read(readEnd, &byte, 1) < 0 && errno == EINTR) {
  }
  struct Said {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto said = std::make_shared<Said>();
  std::thread([said] {
    {
      const std::lock_guard<std::mutex> lock(lastWordsMutex);
      if (lastWords) {
        try {
          lastWords();
        } catch (...) {
          // The end comes all the same.
        }
      }
    }
    const std::lock_guard<std::mutex> lock(said->mutex);
    said->finished = true;
    said->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(said->mutex);
  said->done.wait_for(lock, std::chrono::milliseconds(kForcedEndGraceMs),
                      [&said] { return said->finished; });
  EndBy(forcedBy.load());
}

}  // namespace

void OnForcedEnd(std::function<void()> words) {
  const std::lock_guard<std::mutex> lock(lastWordsMutex);
  lastWords = std::move(words);
}

bool CloseRequested() { return closingSince.load() != 0; }

void SleepUnlessClosing(std::uint32_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (CloseRequested()) {
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return;
    }
    if (wakeRead < 0) {
      std::this_thread::sleep_for(left);
      return;
    }
    // The self-pipe turns readable with the signal; the event loop that
    // reads it is the one this sleep holds up.
    pollfd wake{wakeRead, POLLIN, 0};
    const int ready = poll(&wake, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      return;
    }
  }
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

void CloseOnSignals(QWidget& window) {
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "Tolvane: no pipe for signals (%s); they end the program at once\n",
                 std::strerror(errno));
    return;
  }
  wakeWrite = pipe[1];
  wakeRead = pipe[0];
  int force[2];
  if (pipe2(force, O_CLOEXEC) == 0) {
    forceWrite = force[1];
    std::thread(ForceEndWhenTold, force[0]).detach();
  }
  auto* notifier = new QSocketNotifier(wakeRead, QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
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
