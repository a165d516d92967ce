// Who reads a port's tty: the I/O thread, or the thread that waits for a
// pending line-event wait's event (the waiter), which then serves the port:
// it polls the tty itself and does what the I/O thread would. That saves a
// wake-up and a hand-over between two threads for every receive event. The
// whole rule lives here: Port reports what happens through Change(), the one
// place the stage changes, and asks Owner() who reads.
//
//   stage             who reads input
//   kNoneYet          the I/O thread, as input comes: no waiter has served yet
//   kServing          the waiter
//   kExpected         nobody, unless a read is pending (then the I/O thread):
//                     the pending wait's waiter is expected, for a grace
//   kAway             a waiter served before, none serves now: the I/O
//                     thread while a read or a wait is pending; between them
//                     nobody, and every call that can see the queue tops it
//                     up first (the kernel holds what comes meanwhile)
//
//   happening         what it does
//   kWaitStarted      a wait with an event: once any waiter has served, the
//                     grace starts; kAway -> kExpected (while another waiter
//                     still serves, the grace runs on after it leaves)
//   kWaiterCame       a thread waits for the pending wait's event while no
//                     other serves: any -> kServing, no grace
//   kWaiterLeft       its event was set, its wait ended or its time ran out:
//                     kServing -> kExpected if a grace runs, else kAway
//   kWaiterWontServe  the caller waits for the wait's result instead, or the
//                     grace ran out: no grace; kExpected -> kAway
//   kWaitEnded        no grace; kExpected -> kAway
//
// Why the grace: a wait starts before its waiter comes to wait. For up to
// 100 ms the I/O thread is not woken to poll for input the waiter will poll
// for anyway; after that it takes the input back, so a wait nobody serves
// still ends when bytes come, as on Windows. Why nobody between waits: the
// owner must not change from one receive event to the next (read the bytes,
// wait again), since every change that needs more of the I/O thread costs a
// wake-up to re-arm its poll. No one reads past the input queue's size: the
// kernel and its flow control hold the rest. Whether the I/O thread must be
// woken for a change is Port's (Port.cpp, "waking the I/O thread").
//
// Not thread-safe by itself: the port's lock guards all of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/win32.h"

namespace platform::linux_os {

class Event;

// Who reads the tty's input right now.
enum class InputOwner {
  kIoThread,  // polls for input and reads it as it comes, while the queue has room
  kCallers,   // nobody polls: each call that looks at the queue tops it up
  kWaiter,    // the serving waiter polls the tty itself
};

// What the serving waiter does with its port, under the port's lock.
class ServedPort {
 public:
  // The port is open and the wait `event` belongs to still pending.
  virtual bool WaitPendingLocked(const Event& event) const = 0;
  // What to poll the tty for besides a hang-up: input while the queue has room.
  virtual short InputEventsLocked() const = 0;
  // What poll() said of the tty.
  virtual void TakeInputLocked(short revents) = 0;

 protected:
  ~ServedPort() = default;
};

class ServingWaiter {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a wait is left to the waiter expected to serve it: long enough
  // for a thread to go from WaitCommEvent to its wait on a busy machine.
  // Only a caller that neither waits for the event nor asks for the result
  // waits that long.
  static constexpr std::chrono::milliseconds kGrace{100};

  enum class Stage { kNoneYet, kServing, kExpected, kAway };
  enum class Happening { kWaitStarted, kWaiterCame, kWaiterLeft, kWaiterWontServe, kWaitEnded };

  // `tty` is polled while serving; `serveFd` is an eventfd that wakes the
  // serving thread. Both stay the port's.
  ServingWaiter(int tty, int serveFd) : tty_(tty), serveFd_(serveFd) {}

  // The one place that changes the stage (kWaiterCame: the calling thread is
  // the waiter).
  void Change(Happening what);

  InputOwner Owner(bool readPending, bool waitPending) const;
  Stage stage() const { return stage_; }
  bool Serving() const { return stage_ == Stage::kServing; }
  bool GraceRunning() const { return graceDeadline_ != Clock::time_point::max(); }
  // When the grace runs out (max when none runs): the I/O thread's timer.
  Clock::time_point GraceDeadline() const { return graceDeadline_; }

  // Polls the tty and takes its input until `event` is set (true), the wait
  // ends, the port closes or `until` comes (false). `lock` holds the port's
  // lock; it is let go while polling.
  bool Serve(std::unique_lock<std::mutex>& lock, ServedPort& port, Event& event,
             Clock::time_point until);
  // Makes the serving thread, if it is another one, look again.
  void Nudge();
  // Until no thread serves any more.
  void AwaitLeft(std::unique_lock<std::mutex>& lock);

 private:
  const int tty_;
  const int serveFd_;
  std::condition_variable left_;  // the serving thread is done
  Stage stage_ = Stage::kNoneYet;
  std::optional<std::thread::id> server_;  // set while kServing
  Clock::time_point graceDeadline_ = Clock::time_point::max();
};

}  // namespace platform::linux_os
