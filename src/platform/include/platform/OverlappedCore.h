// Windows' overlapped serial I/O as its serial driver keeps it for one open
// port, without a device: the input queue, the pending read, write and
// line-event wait, the event mask and what happened between waits, the line
// errors and the fAbortOnError latch, and the time-outs. The Linux driver
// (linux/Port) and the tests' fake each hold one and drive it under their own
// lock; the device (a tty, a script), the threads and the events stay theirs.
//
// It never calls back. Each step returns what it Ended: those operations'
// OVERLAPPEDs already hold their results (and a wait's event word is
// written), and the caller sets their events afterwards. What to poll the
// device for is Room() (input) and Unsent() (output); NextDeadline() is when
// Expire() has work to do.
//
// Not thread-safe by itself: the owner's lock guards all of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/CommTimeouts.h"
#include "platform/win32.h"

namespace platform {

// Received bytes not yet read, oldest first.
class ByteQueue {
 public:
  [[nodiscard]] std::size_t size() const { return data_.size() - head_; }
  void Push(const std::uint8_t* bytes, std::size_t n);
  // Moves up to `n` bytes out; returns how many.
  std::size_t Pop(std::uint8_t* bytes, std::size_t n);
  void Clear();

 private:
  std::vector<std::uint8_t> data_;
  std::size_t head_ = 0;
};

class OverlappedCore {
 public:
  using Clock = std::chrono::steady_clock;

  // The input queue before SetupComm sizes it.
  static constexpr DWORD kDefaultInQueue = 4096;

  enum class Kind { kRead, kWrite, kWait };

  // The operations one step ended, each by its OVERLAPPED (null: none).
  // Their events go last: a thread woken by one may reuse its OVERLAPPED.
  struct Ended {
    OVERLAPPED* read = nullptr;
    OVERLAPPED* write = nullptr;
    OVERLAPPED* wait = nullptr;
    [[nodiscard]] bool Any() const {
      return read != nullptr || write != nullptr || wait != nullptr;
    }
    Ended& operator|=(const Ended& more);
  };

  // A read as it starts, before it pends or ends: what it asked for and what
  // it has taken from the queue so far.
  class ReadStart {
   public:
    // More bytes now would still count: the read is neither full nor content
    // with what it has.
    [[nodiscard]] bool WantsMore() const { return got_ < want_ && !(AnyWillDo() && got_ > 0); }
    [[nodiscard]] bool Full() const { return got_ == want_; }

   private:
    friend class OverlappedCore;
    [[nodiscard]] bool AnyWillDo() const { return plan_.returnOnAny || plan_.returnIfQueued; }
    [[nodiscard]] bool EndsAtOnce() const {
      return Full() || plan_.returnAtOnce || (AnyWillDo() && got_ > 0);
    }
    std::uint8_t* buffer_ = nullptr;
    DWORD want_ = 0;
    DWORD got_ = 0;
    ReadPlan plan_;
  };

  // --- settings ------------------------------------------------------------
  [[nodiscard]] const DCB& Dcb() const { return dcb_; }
  void SetDcb(const DCB& dcb) { dcb_ = dcb; }
  [[nodiscard]] const COMMTIMEOUTS& Timeouts() const { return timeouts_; }
  // For the operations started from now on.
  void SetTimeouts(const COMMTIMEOUTS& timeouts) { timeouts_ = timeouts; }
  void SetInQueue(DWORD size) { inLimit_ = size; }
  // A new mask forgets what happened and ends the pending wait with no event.
  [[nodiscard]] Ended SetMask(DWORD mask);

  // --- the line ----------------------------------------------------------------
  [[nodiscard]] std::size_t Queued() const { return queue_.size(); }
  // How many more bytes the input queue takes: while there is room, poll for input.
  [[nodiscard]] std::size_t Room() const;
  // Bytes that came from the line with the line errors (CE_) that came with
  // them. What does not fit is dropped with CE_RXOVER. Raises EV_RXCHAR,
  // EV_RXFLAG for the DCB's EvtChar, and what Raise derives from the errors;
  // then the pending read takes what it can.
  [[nodiscard]] Ended Receive(const std::uint8_t* bytes, std::size_t n, DWORD errors,
                              Clock::time_point now);
  // Line events, and line errors: these latch for ClearCommError, add EV_ERR
  // (parity, framing, overrun) and EV_BREAK, and with fAbortOnError abort
  // the read and write and refuse new ones until ClearCommError.
  [[nodiscard]] Ended Raise(DWORD events, DWORD errors = 0);
  // Line errors the device counted with no line event: latched, nothing more.
  void KeepErrors(DWORD errors) { errors_ |= errors; }
  // ClearCommError: the latched errors, now forgotten with the abort latch.
  DWORD ClearErrors();
  // What is queued each way: input not yet read, output not yet taken by the device.
  [[nodiscard]] COMSTAT Stat() const;
  // The device went away: the queue is dropped, what is pending fails and so
  // does everything after.
  [[nodiscard]] Ended HangUp();
  [[nodiscard]] bool Gone() const { return gone_; }

  // --- operations ----------------------------------------------------------------
  // Why an operation of `kind` may not start (ERROR_SUCCESS: it may): the
  // device gone, the abort latch, one of its kind pending, a wait without a mask.
  [[nodiscard]] DWORD Refused(Kind kind) const;
  [[nodiscard]] bool Pending(Kind kind) const;
  // Which pending operation runs on `overlapped`, if any.
  [[nodiscard]] std::optional<Kind> Running(const OVERLAPPED* overlapped) const;

  // A read (once Refused says it may) takes what is queued; the caller may
  // add what its device holds (TakeQueued) while the read WantsMore, then
  // starts it: it ends at once or pends with its time-outs.
  [[nodiscard]] ReadStart BeginRead(void* buffer, DWORD toRead);
  void TakeQueued(ReadStart& read);
  [[nodiscard]] Ended StartRead(const ReadStart& read, OVERLAPPED* overlapped,
                                Clock::time_point now);
  [[nodiscard]] Ended EndRead(DWORD status);

  // A write pends until the caller ends it; meanwhile it tells the core what
  // the device took (Moved) and gave back unsent (Dropped).
  void StartWrite(const void* data, DWORD size, OVERLAPPED* overlapped, Clock::time_point now);
  [[nodiscard]] DWORD Unsent() const;
  [[nodiscard]] const std::uint8_t* UnsentBytes() const;
  void Moved(DWORD n);
  void Dropped(DWORD n);
  // Ends the write with what moved; a whole successful one empties the output (EV_TXEMPTY).
  [[nodiscard]] Ended EndWrite(DWORD status);

  // A wait (once Refused says it may) ends at once with what happened since
  // the last one, else pends.
  [[nodiscard]] Ended StartWait(DWORD* eventMask, OVERLAPPED* overlapped);

  // PurgeComm's aborts and the input queue's clearing; the device's own
  // queues are the caller's.
  [[nodiscard]] Ended Purge(DWORD flags);
  [[nodiscard]] Ended EndAll(DWORD status);

  // --- time ------------------------------------------------------------------------
  // A time-out is no failure: the read or write ends with what it moved.
  [[nodiscard]] Ended Expire(Clock::time_point now);
  // The write's time is up: the caller may first take back what its device still holds.
  [[nodiscard]] bool WriteDue(Clock::time_point now) const;
  // The earliest time-out of a pending operation; max when none.
  [[nodiscard]] Clock::time_point NextDeadline() const;

  // What a starting call answers for its operation: ERROR_IO_PENDING while
  // it runs, else its result, with the count where it succeeded (0 otherwise).
  static DWORD Outcome(const OVERLAPPED& overlapped, DWORD* count);

 private:
  struct PendingRead {
    OVERLAPPED* overlapped = nullptr;
    ReadStart read;
    Clock::time_point totalDeadline = Clock::time_point::max();
    Clock::time_point intervalDeadline = Clock::time_point::max();
  };
  struct PendingWrite {
    OVERLAPPED* overlapped = nullptr;
    const std::uint8_t* data = nullptr;
    DWORD size = 0;
    DWORD moved = 0;  // taken by the device
    Clock::time_point deadline = Clock::time_point::max();
  };
  struct PendingWait {
    OVERLAPPED* overlapped = nullptr;
    DWORD* eventMask = nullptr;
  };

  [[nodiscard]] Ended ServeRead(Clock::time_point now);
  [[nodiscard]] Ended EndWait(DWORD status, DWORD events);

  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  DWORD inLimit_ = kDefaultInQueue;
  DWORD mask_ = 0;
  DWORD history_ = 0;  // masked events no wait has reported yet
  DWORD errors_ = 0;   // CE_ bits not yet collected by ClearCommError
  bool abortLatched_ = false;
  bool gone_ = false;
  ByteQueue queue_;
  std::optional<PendingRead> read_;
  std::optional<PendingWrite> write_;
  std::optional<PendingWait> wait_;
};

}  // namespace platform
