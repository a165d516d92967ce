// One open serial port of the Linux driver: the tty, its I/O thread and
// Windows' overlapped state around it, which OverlappedCore keeps (input
// queue, event mask and history, line errors, the pending read, write and
// wait, their time-outs).
//
// The I/O thread sleeps in poll() on the tty, a wake-up eventfd and a timerfd
// that is armed only while an operation has a deadline. It decodes PARMRK
// marks, hands what the tty brings to the core and sets the events of what
// the core ended. Callers do quick non-blocking work themselves under the
// port's lock and wake the thread only when it must poll for more.
//
// Who reads the tty's input (the I/O thread, a thread serving a line-event
// wait, or callers as they look) is written down once, in ServingWaiter.h;
// Port only reports what happens to it. Whether the I/O thread must be
// woken is decided in Port.cpp's "waking the I/O thread" section.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "linux/Handles.h"
#include "linux/ParmrkDecoder.h"
#include "linux/ServingWaiter.h"
#include "platform/OverlappedCore.h"
#include "platform/win32.h"

// The Linux driver's own names. Not `linux`: GNU dialects predefine that as a
// macro.
namespace platform::linux_os {

struct TermiosRequest;

// The tty's line counters (TIOCGICOUNT) that matter to us.
struct LineCounters {
  int frame = 0;
  int parity = 0;
  int overrun = 0;
  int bufOverrun = 0;
};

class Port final : public HandleObject,
                   public EventServer,
                   public std::enable_shared_from_this<Port>,
                   private ServedPort {
 public:
  // The queue sizes SetupComm accepts.
  static constexpr DWORD kMaxQueue = 16u << 20;

  // How many bytes the kernel still holds for the line (TIOCOUTQ), -1 when
  // it cannot say. Tests stand in for a UART's queue here: a pseudo-terminal
  // has none.
  using OutputProbe = int (*)(int fd);
  static int KernelOutputQueued(int fd);
  static void SetOutputProbe(OutputProbe probe);

  // Opens the tty at `device` exclusively and starts its I/O thread; nullptr
  // with `error` set when it cannot.
  static std::shared_ptr<Port> Open(const std::string& device, DWORD& error);
  ~Port() override;

  // Aborts what is pending, stops the I/O thread and closes the tty. Once it
  // returns nothing touches the callers' memory any more.
  void Close();

  // Each returns ERROR_SUCCESS, ERROR_IO_PENDING or the reason it failed.
  DWORD Setup(DWORD inQueue, DWORD outQueue);
  DWORD GetState(DCB& dcb);
  DWORD SetState(const DCB& dcb);
  DWORD GetTimeouts(COMMTIMEOUTS& timeouts);
  DWORD SetTimeouts(const COMMTIMEOUTS& timeouts);
  DWORD Purge(DWORD flags);
  DWORD SetMask(DWORD mask);
  DWORD WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped, std::shared_ptr<Event> event);
  DWORD Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped,
             std::shared_ptr<Event> event);
  DWORD Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped,
              std::shared_ptr<Event> event);
  DWORD OverlappedResult(OVERLAPPED* overlapped, DWORD* transferred, bool wait);
  DWORD ClearError(DWORD* errors, COMSTAT* stat);
  DWORD Escape(DWORD function);
  DWORD ModemStatus(DWORD* modemStat);
  DWORD Break(bool on);

  std::optional<bool> Serve(Event& event, DWORD milliseconds) override;
  void Nudge() override;

 private:
  using Clock = std::chrono::steady_clock;
  using Ended = OverlappedCore::Ended;
  using Kind = OverlappedCore::Kind;

  Port(int fd, int wakeFd, int timerFd, int serveFd);

  void Run();

  DWORD UsableLocked() const;
  // Why an operation of `kind` may not start: the port unusable, or what
  // the core says.
  DWORD RefusedLocked(Kind kind) const;
  // Runs `body` under the lock if the port is usable; its result (success
  // when it has none), else the reason the port is not usable.
  template <class Body>
  DWORD WhenUsable(Body body) {
    std::lock_guard lock(mutex_);
    if (const DWORD error = UsableLocked()) {
      return error;
    }
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return ERROR_SUCCESS;
    } else {
      return body();
    }
  }

  InputOwner InputOwnerLocked() const;
  short DesiredEventsLocked() const;
  Clock::time_point NextDeadlineLocked() const;
  void WakeIfNeededLocked();
  // A waiter took the input over.
  void HandInputOverLocked();
  void WakeLocked();
  void ArmTimerLocked(Clock::time_point deadline);

  // Makes `event` the completion event of the operation of `kind` that is
  // about to start; as on Windows, starting resets it.
  void ArmLocked(Kind kind, std::shared_ptr<Event> event);
  std::shared_ptr<Event>& EventLocked(Kind kind);
  // Sets the events of what the core ended, and tells whoever waits.
  void ApplyLocked(const Ended& ended);
  void GoDeadLocked();

  // Reads what the kernel holds into the queue, as far as there is room;
  // false when nothing came.
  enum class Pull {
    kReadable,   // poll said so
    kWanted,     // a read needs the bytes: just try
    kIfWaiting,  // only a look: skip the read unless bytes are waiting
  };
  bool PullLocked(Pull how);
  // What poll() said of the tty for input: read it, or notice a hang-up.
  void TakeInputLocked(short revents) override;
  bool WaitPendingLocked(const Event& event) const override;
  short InputEventsLocked() const override;
  void ProcessInputLocked(std::size_t rawBytes);
  DWORD LineErrorsLocked(std::size_t markedErrors);
  // Hands the pending write to the kernel as far as it takes it, and ends
  // the write once every byte has left the kernel too.
  void ProgressWriteLocked(Clock::time_point now);
  // The write's time is up: what the kernel still holds did not go out.
  void DropKernelOutputLocked();
  std::chrono::milliseconds CharTimesLocked(int chars) const;
  void ExpireLocked(Clock::time_point now);
  bool AppliedLocked(const TermiosRequest& request);
  void SetLineLocked(int line, int level);

  static inline std::atomic<OutputProbe> outputProbe_{&Port::KernelOutputQueued};

  const int fd_;
  const int wakeFd_;
  const int timerFd_;   // fires at the earliest deadline of a pending operation
  const int serveFd_;   // eventfd: wakes a thread that serves the port
  std::thread thread_;  // started by Open, joined by Close (the caller's thread)

  std::mutex mutex_;
  std::condition_variable completed_;  // an operation finished; GetOverlappedResult waits on it

  // Everything below is under mutex_. "Callers" are the threads calling the
  // API; "the I/O thread" is Run.
  bool closing_ = false;  // set by Close
  // Windows' state: the settings callers give, the queue the I/O thread
  // fills and callers empty, the pending operations both sides end.
  OverlappedCore core_;
  // The pending operations' events, by Kind; set by whichever side ends them.
  std::array<std::shared_ptr<Event>, 3> events_;
  // All of the pending write handed over: when to look again whether it
  // has left the kernel (max: not yet, or no write).
  Clock::time_point drainCheck_ = Clock::time_point::max();
  ParmrkDecoder decoder_;           // the I/O thread decodes; callers reset it and set its options
  bool countersSupported_ = false;  // TIOCGICOUNT works; the I/O thread and ClearCommError
  bool pseudoTerminal_ = false;     // set at open, read-only afterwards
  LineCounters counters_;
  ServingWaiter waiter_;  // who reads input; see there
  // What the I/O thread is polling for right now, written by it before each
  // poll; callers compare against it to decide whether it must be woken.
  short polledEvents_ = 0;
  bool polledDead_ = false;
  // When timerFd_ fires (max: disarmed); set by whichever side moves it.
  Clock::time_point armedDeadline_ = Clock::time_point::max();
  bool wakePending_ =
      false;  // a wake-up is in the eventfd; set by callers, cleared by the I/O thread

  // Buffers for reading and decoding, used under mutex_ by the I/O thread
  // and by ReadFile.
  std::vector<std::uint8_t> raw_;
  std::vector<std::uint8_t> decoded_;
};

}  // namespace platform::linux_os
