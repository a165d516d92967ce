// Who reads a port's tty, and the serving waiter's poll loop; the rule is
// written down in ServingWaiter.h.
#include "linux/ServingWaiter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "linux/Handles.h"
#include "platform/CommTimeouts.h"

namespace platform::linux_os {

void ServingWaiter::Change(Happening what) {
  switch (what) {
    case Happening::kWaitStarted:
      if (stage_ != Stage::kNoneYet) {
        graceDeadline_ = Clock::now() + kGrace;
        if (stage_ == Stage::kAway) {
          stage_ = Stage::kExpected;
        }
      }
      break;
    case Happening::kWaiterCame:
      server_ = std::this_thread::get_id();
      stage_ = Stage::kServing;
      graceDeadline_ = Clock::time_point::max();
      break;
    case Happening::kWaiterLeft:
      server_.reset();
      // A wait that started meanwhile still expects its own waiter.
      stage_ = GraceRunning() ? Stage::kExpected : Stage::kAway;
      left_.notify_all();
      break;
    case Happening::kWaiterWontServe:
    case Happening::kWaitEnded:
      graceDeadline_ = Clock::time_point::max();
      if (stage_ == Stage::kExpected) {
        stage_ = Stage::kAway;
      }
      break;
  }
}

InputOwner ServingWaiter::Owner(bool readPending, bool waitPending) const {
  switch (stage_) {
    case Stage::kNoneYet:
      return InputOwner::kIoThread;
    case Stage::kServing:
      return InputOwner::kWaiter;
    case Stage::kExpected:
    case Stage::kAway:
      break;
  }
  // A pending read is never left waiting for a call that looks.
  if (readPending) {
    return InputOwner::kIoThread;
  }
  if (!waitPending || stage_ == Stage::kExpected) {
    return InputOwner::kCallers;
  }
  return InputOwner::kIoThread;  // a wait nobody serves
}

bool ServingWaiter::Serve(std::unique_lock<std::mutex>& lock, ServedPort& port, Event& event,
                          Clock::time_point until) {
  for (;;) {
    if (event.Wait(0)) {
      return true;
    }
    // Ended and its signal taken by another waiter, or the port closing.
    if (!port.WaitPendingLocked(event) || Clock::now() >= until) {
      return false;
    }
    const DWORD left = MillisecondsLeft(until, Clock::now());
    const int timeout = left == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(left, INT_MAX));
    pollfd fds[2] = {{serveFd_, POLLIN, 0}, {tty_, port.InputEventsLocked(), 0}};
    lock.unlock();
    (void)::poll(fds, 2, timeout);
    lock.lock();
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(serveFd_, &count, sizeof count);
    }
    port.TakeInputLocked(fds[1].revents);
  }
}

void ServingWaiter::Nudge() {
  if (server_ && *server_ != std::this_thread::get_id()) {
    const std::uint64_t one = 1;
    (void)!::write(serveFd_, &one, sizeof one);
  }
}

void ServingWaiter::AwaitLeft(std::unique_lock<std::mutex>& lock) {
  left_.wait(lock, [this] { return !server_; });
}

}  // namespace platform::linux_os
