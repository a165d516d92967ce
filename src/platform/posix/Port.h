// One open serial port of the POSIX driver: the tty, its I/O thread and the
// Win32 state around it (input queue, event mask and history, line errors,
// the pending read, write and wait).
//
// The I/O thread sleeps in poll() on the tty, a wake-up eventfd and a timerfd
// that is armed only while an operation has a deadline. It decodes PARMRK
// marks, completes pending operations and sets their events. Callers do quick
// non-blocking work themselves under the port's lock and wake the thread only
// when it must poll for more.
//
// Who reads the tty's input (the I/O thread, a thread serving a line-event
// wait, or callers as they look) is written down once, in ServingWaiter.h;
// Port only reports what happens to it. Whether the I/O thread must be
// woken is decided in Port.cpp's "waking the I/O thread" section.
#pragma once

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

#include "platform/CommTimeouts.h"
#include "platform/win32.h"
#include "posix/Handles.h"
#include "posix/ParmrkDecoder.h"
#include "posix/ServingWaiter.h"

namespace platform::posix {

struct TermiosRequest;

// Received bytes not yet read, oldest first.
class ByteQueue {
 public:
  std::size_t size() const { return data_.size() - head_; }
  void Push(const std::uint8_t* bytes, std::size_t n);
  // Moves up to `n` bytes out; returns how many.
  std::size_t Pop(std::uint8_t* bytes, std::size_t n);
  void Clear();

 private:
  std::vector<std::uint8_t> data_;
  std::size_t head_ = 0;
};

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
  // The queue sizes SetupComm accepts, and the input queue before it is called.
  static constexpr DWORD kMaxQueue = 16u << 20;
  static constexpr DWORD kDefaultInQueue = 4096;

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

  struct Op {
    OVERLAPPED* overlapped = nullptr;
    std::shared_ptr<Event> event;
  };
  struct ReadOp : Op {
    std::uint8_t* buffer = nullptr;
    DWORD want = 0;
    DWORD got = 0;
    ReadPlan plan;
    Clock::time_point totalDeadline = Clock::time_point::max();
    Clock::time_point intervalDeadline = Clock::time_point::max();
  };
  struct WriteOp : Op {
    const std::uint8_t* data = nullptr;
    DWORD size = 0;
    DWORD done = 0;  // handed to the kernel
    Clock::time_point deadline = Clock::time_point::max();
    // All handed over: when to look again whether they have left the kernel.
    Clock::time_point drainCheck = Clock::time_point::max();
  };
  struct WaitOp : Op {
    DWORD* eventMask = nullptr;
  };

  Port(int fd, int wakeFd, int timerFd, int serveFd);

  void Run();

  DWORD UsableLocked() const;
  // Why a read or write may not start: the port unusable, a line error that
  // fAbortOnError latched until ClearCommError, or one of its kind pending.
  DWORD TransferRefusedLocked(bool onePending) const;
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

  // Makes `op` pending on `overlapped`, and `event` its completion event.
  static void Start(Op& op, OVERLAPPED* overlapped, std::shared_ptr<Event> event);
  void CompleteLocked(Op& op, DWORD status, DWORD bytes);
  void FinishReadLocked(DWORD status);
  void FinishWriteLocked(DWORD status);
  void FinishWaitLocked(DWORD status, DWORD events);
  void FailAllLocked(DWORD status);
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
  void RaiseLocked(DWORD events, DWORD errors);
  void ServeReadLocked(Clock::time_point now);
  // Hands the pending write to the kernel as far as it takes it, and ends
  // the write once every byte has left the kernel too.
  void ProgressWriteLocked(Clock::time_point now);
  void TimeOutWriteLocked();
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
  bool closing_ = false;             // set by Close
  bool dead_ = false;                // the device went away; set by whichever thread noticed
  DCB dcb_{};                        // the last accepted DCB; callers
  COMMTIMEOUTS timeouts_{};          // callers
  DWORD inLimit_ = kDefaultInQueue;  // callers (SetupComm)
  DWORD outSize_ = 0;                // callers (SetupComm); only recorded
  DWORD mask_ = 0;                   // callers (SetCommMask)
  DWORD history_ = 0;                // masked events not yet reported; both sides
  DWORD errors_ = 0;                 // CE_ bits not yet collected by ClearCommError; both sides
  bool abortLatched_ = false;        // fAbortOnError tripped; cleared by ClearCommError
  ByteQueue queue_;                  // filled by the I/O thread, emptied by callers
  ParmrkDecoder decoder_;            // the I/O thread decodes; callers reset it and set its options
  bool countersSupported_ = false;   // TIOCGICOUNT works; the I/O thread and ClearCommError
  bool pseudoTerminal_ = false;      // set at open, read-only afterwards
  LineCounters counters_;
  std::optional<ReadOp> read_;
  std::optional<WriteOp> write_;
  std::optional<WaitOp> wait_;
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

}  // namespace platform::posix
