#include "tools/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tools {

namespace {

// Written by the signal handler only, read by the main thread.
volatile std::sig_atomic_t gCaught = 0;
// Set up and torn down by the main thread while no handler can run.
int gPipe[2] = {-1, -1};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  gCaught = signal;
  const char byte = 1;
  // Full pipe: one byte is already waiting, which is all the loop needs.
  [[maybe_unused]] const ssize_t ignored = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  gCaught = 0;
  for (const int signal : kSignals) {
    struct sigaction action {};
    // No SA_RESTART: a signal should cut poll() short at once.
    action.sa_handler = signal == SIGPIPE ? SIG_IGN : OnStopSignal;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, &old_[installed_]) != 0) {
      return;
    }
    ++installed_;
  }
  ok_ = true;
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < installed_; ++i) {
    ::sigaction(kSignals[i], &old_[i], nullptr);
  }
  for (int& fd : gPipe) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
}

int StopSignals::fd() const { return gPipe[0]; }

int StopSignals::caught() const { return gCaught; }

}  // namespace tools
