// Windows' overlapped serial rules, once; OverlappedCore.h says who holds one.
#include "platform/OverlappedCore.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// The errors that Windows reports as EV_ERR.
constexpr DWORD kLineErrors = CE_FRAME | CE_OVERRUN | CE_RXPARITY;

// As on Windows, a starting operation runs until it says otherwise.
void Start(OVERLAPPED* overlapped) {
  // STATUS_PENDING marks the operation as running until Complete overwrites it, and Outcome turns
  // it into ERROR_IO_PENDING for the caller.
  overlapped->Internal = STATUS_PENDING;
  overlapped->InternalHigh = 0;
}

// Writes only the result. No event is signalled here: the End methods hand the OVERLAPPED back in
// an Ended, and the owner of the core signals from that.
void Complete(OVERLAPPED* overlapped, DWORD status, DWORD bytes) {
  overlapped->Internal = status;
  overlapped->InternalHigh = bytes;
}

}  // namespace

// Unread bytes start at head_. With 10 bytes stored and head_ at 5, the 5 read bytes are erased
// before the new ones go in; with head_ at 4 they stay for now, so the cost of moving bytes is
// spread over many reads.
void ByteQueue::Push(const std::uint8_t* bytes, std::size_t n) {
  // Drop what was read once it is at least half the storage, so the vector
  // does not creep forward for ever.
  if (head_ > 0 && head_ >= data_.size() / 2) {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  data_.insert(data_.end(), bytes, bytes + n);
}

// Copies out at most what is queued and returns that count, so asking 8 of a queue of 3 gives 3.
std::size_t ByteQueue::Pop(std::uint8_t* bytes, std::size_t n) {
  const std::size_t take = std::min(n, size());
  if (take > 0) {
    std::memcpy(bytes, data_.data() + head_, take);
    head_ += take;
  }
  // Everything has been read, so the storage restarts at zero without moving a byte.
  if (head_ == data_.size()) {
    Clear();
  }
  return take;
}

void ByteQueue::Clear() {
  data_.clear();
  head_ = 0;
}

// A non-null entry of more replaces ours and a null one leaves it. One slot per kind is enough,
// since Refused lets one operation of a kind run at a time.
OverlappedCore::Ended& OverlappedCore::Ended::operator|=(const Ended& more) {
  read = more.read != nullptr ? more.read : read;
  write = more.write != nullptr ? more.write : write;
  wait = more.wait != nullptr ? more.wait : wait;
  return *this;
}

// --- settings and the line ----------------------------------------------------

OverlappedCore::Ended OverlappedCore::SetMask(DWORD mask) {
  mask_ = mask;
  // Events gathered under the old mask must not satisfy a wait made under the new one. A wait that
  // is pending now ends successfully with no events.
  history_ = 0;
  return EndWait(ERROR_SUCCESS, 0);
}

// The limit may lie below what is already queued. With 10 queued and a limit of 4 this gives 0,
// where the bare unsigned subtraction would wrap to a huge number.
std::size_t OverlappedCore::Room() const {
  return queue_.size() < inLimit_ ? inLimit_ - queue_.size() : 0;
}

// Queues what fits, raises the events, then feeds the pending read. With room for 6, a call with
// 10 bytes keeps the first 6, loses 4 and adds CE_RXOVER to the errors.
OverlappedCore::Ended OverlappedCore::Receive(const std::uint8_t* bytes, std::size_t n,
                                              DWORD errors, Clock::time_point now) {
  const std::size_t kept = std::min(n, Room());
  queue_.Push(bytes, kept);
  if (kept < n) {
    errors |= CE_RXOVER;
  }
  DWORD events = 0;
  // Counts arrival, not storage: bytes lost to a full queue still raise EV_RXCHAR.
  if (n > 0) {
    events |= EV_RXCHAR;
  }
  // Only kept bytes are searched, so an event character that was dropped raises nothing. memchr
  // compares unsigned chars, hence the cast.
  if ((mask_ & EV_RXFLAG) != 0 && kept > 0 &&
      std::memchr(bytes, static_cast<unsigned char>(dcb_.EvtChar), kept) != nullptr) {
    events |= EV_RXFLAG;
  }
  // Raise goes first because an error may abort the pending read. ServeRead then finds none, and
  // the new bytes stay queued for a later read.
  Ended ended = Raise(events, errors);
  ended |= ServeRead(now);
  return ended;
}

// Turns errors into events, keeps them for ClearErrors and completes a wait whose mask they meet.
// CE_RXOVER alone sets no EV_ERR, though it can still abort the operations below.
OverlappedCore::Ended OverlappedCore::Raise(DWORD events, DWORD errors) {
  if ((errors & kLineErrors) != 0) {
    events |= EV_ERR;
  }
  if ((errors & CE_BREAK) != 0) {
    events |= EV_BREAK;
  }
  errors_ |= errors;
  Ended ended;
  // The latch outlives this call: Refused turns down reads and writes until ClearErrors lifts it.
  // Waits are not held back by it.
  if (errors != 0 && dcb_.fAbortOnError) {
    abortLatched_ = true;
    ended |= EndRead(ERROR_OPERATION_ABORTED);
    ended |= EndWrite(ERROR_OPERATION_ABORTED);
  }
  // Events outside the mask are forgotten at once, so widening the mask later does not bring them
  // back.
  history_ |= events & mask_;
  if (wait_ && history_ != 0) {
    const DWORD happened = history_;
    // Cleared before the report, so that the same event does not complete the next wait too.
    history_ = 0;
    ended |= EndWait(ERROR_SUCCESS, happened);
  }
  return ended;
}

DWORD OverlappedCore::ClearErrors() {
  const DWORD errors = errors_;
  errors_ = 0;
  abortLatched_ = false;
  return errors;
}

COMSTAT OverlappedCore::Stat() const {
  COMSTAT stat{};
  stat.cbInQue = static_cast<DWORD>(queue_.size());
  stat.cbOutQue = Unsent();
  return stat;
}

// Takes effect once. Unread bytes are discarded, the running operations end as disconnected, and
// Refused turns down new ones from then on.
OverlappedCore::Ended OverlappedCore::HangUp() {
  if (gone_) {
    return {};
  }
  gone_ = true;
  queue_.Clear();
  return EndAll(ERROR_DEVICE_NOT_CONNECTED);
}

// --- operations ------------------------------------------------------------------

DWORD OverlappedCore::Refused(Kind kind) const {
  if (gone_) {
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  // Waits are judged before the abort latch, so a client can still wait for events while its reads
  // and writes are refused. A wait with an empty mask could not be met and is refused.
  if (kind == Kind::kWait) {
    return wait_ || mask_ == 0 ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  }
  if (abortLatched_) {
    return ERROR_OPERATION_ABORTED;
  }
  return Pending(kind) ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;  // one of each kind at a time
}

bool OverlappedCore::Pending(Kind kind) const {
  switch (kind) {
    case Kind::kRead:
      return read_.has_value();
    case Kind::kWrite:
      return write_.has_value();
    case Kind::kWait:
      return wait_.has_value();
  }
  return false;
}

std::optional<OverlappedCore::Kind> OverlappedCore::Running(const OVERLAPPED* overlapped) const {
  if (read_ && read_->overlapped == overlapped) {
    return Kind::kRead;
  }
  if (write_ && write_->overlapped == overlapped) {
    return Kind::kWrite;
  }
  if (wait_ && wait_->overlapped == overlapped) {
    return Kind::kWait;
  }
  return std::nullopt;
}

// Takes queued bytes before any OVERLAPPED is involved. They have left the queue, so the result
// must go on to StartRead or they are lost. The buffer must live until the read ends.
OverlappedCore::ReadStart OverlappedCore::BeginRead(void* buffer, DWORD toRead) {
  ReadStart read;
  read.buffer_ = static_cast<std::uint8_t*>(buffer);
  read.want_ = toRead;
  read.plan_ = PlanRead(timeouts_, toRead);
  TakeQueued(read);
  return read;
}

void OverlappedCore::TakeQueued(ReadStart& read) {
  read.got_ += static_cast<DWORD>(queue_.Pop(read.buffer_ + read.got_, read.want_ - read.got_));
}

// Either completes the read on the spot or stores it with its deadlines. A stored read may already
// hold some bytes; ServeRead appends after them.
OverlappedCore::Ended OverlappedCore::StartRead(const ReadStart& read, OVERLAPPED* overlapped,
                                                Clock::time_point now) {
  Start(overlapped);
  if (read.EndsAtOnce()) {
    Complete(overlapped, ERROR_SUCCESS, read.got_);
    return {overlapped, nullptr, nullptr};
  }
  PendingRead op{overlapped, read};
  if (read.plan_.totalMs != 0) {
    op.totalDeadline = DeadlineAfter(now, read.plan_.totalMs);
  }
  // The interval runs from the last byte, so only once one has come.
  if (read.plan_.intervalMs != 0 && read.got_ > 0) {
    op.intervalDeadline = DeadlineAfter(now, read.plan_.intervalMs);
  }
  read_ = op;
  return {};
}

// Moves newly queued bytes into the pending read and ends it when it is full, or on the first
// bytes if its plan says so.
OverlappedCore::Ended OverlappedCore::ServeRead(Clock::time_point now) {
  if (!read_ || queue_.size() == 0) {
    return {};
  }
  ReadStart& read = read_->read;
  const DWORD had = read.got_;
  TakeQueued(read);
  if (read.Full() || (read.plan_.returnOnAny && read.got_ > 0)) {
    return EndRead(ERROR_SUCCESS);
  }
  // New bytes restart the interval but not the total. With an interval of 50 ms, bytes at 0 and 30
  // ms move the deadline from 50 to 80 ms.
  if (read.got_ > had && read.plan_.intervalMs != 0) {
    read_->intervalDeadline = DeadlineAfter(now, read.plan_.intervalMs);
  }
  return {};
}

// The bytes read so far are reported with a failure status as well. The pointer is copied first
// because reset destroys the record that holds it.
OverlappedCore::Ended OverlappedCore::EndRead(DWORD status) {
  if (!read_) {
    return {};
  }
  OVERLAPPED* const overlapped = read_->overlapped;
  Complete(overlapped, status, read_->read.got_);
  read_.reset();
  return {overlapped, nullptr, nullptr};
}

// The data is not copied: the caller must keep it in place and unchanged until the write ends.
void OverlappedCore::StartWrite(const void* data, DWORD size, OVERLAPPED* overlapped,
                                Clock::time_point now) {
  Start(overlapped);
  PendingWrite op{overlapped, static_cast<const std::uint8_t*>(data), size};
  // A limit of 0 means no timeout, so no deadline is set.
  if (const std::uint64_t limit = WriteTotalMs(timeouts_, size); limit != 0) {
    op.deadline = DeadlineAfter(now, limit);
  }
  write_ = op;
}

DWORD OverlappedCore::Unsent() const { return write_ ? write_->size - write_->moved : 0; }

const std::uint8_t* OverlappedCore::UnsentBytes() const {
  return write_ ? write_->data + write_->moved : nullptr;
}

// Clamped to the size: with 8 of 10 bytes moved, a report of 5 adds only 2. Unsent therefore
// cannot wrap below zero.
void OverlappedCore::Moved(DWORD n) {
  if (write_) {
    write_->moved += std::min(n, write_->size - write_->moved);
  }
}

// Takes back bytes counted as moved, at most down to zero, so that UnsentBytes offers them again.
void OverlappedCore::Dropped(DWORD n) {
  if (write_) {
    write_->moved -= std::min(n, write_->moved);
  }
}

OverlappedCore::Ended OverlappedCore::EndWrite(DWORD status) {
  if (!write_) {
    return {};
  }
  OVERLAPPED* const overlapped = write_->overlapped;
  // A write that timed out also ends with ERROR_SUCCESS but is short, so the count must match too
  // before EV_TXEMPTY is raised. It is worked out before reset drops the record.
  const bool whole = status == ERROR_SUCCESS && write_->moved == write_->size;
  Complete(overlapped, status, write_->moved);
  write_.reset();
  Ended ended{nullptr, overlapped, nullptr};
  if (whole) {
    ended |= Raise(EV_TXEMPTY);
  }
  return ended;
}

// eventMask is kept and written again when the wait ends, so it must live that long.
OverlappedCore::Ended OverlappedCore::StartWait(DWORD* eventMask, OVERLAPPED* overlapped) {
  Start(overlapped);
  *eventMask = 0;
  wait_ = PendingWait{overlapped, eventMask};
  if (history_ != 0) {
    // Something happened since the last wait: report it now.
    const DWORD happened = history_;
    history_ = 0;
    return EndWait(ERROR_SUCCESS, happened);
  }
  return {};
}

OverlappedCore::Ended OverlappedCore::EndWait(DWORD status, DWORD events) {
  if (!wait_) {
    return {};
  }
  OVERLAPPED* const overlapped = wait_->overlapped;
  *wait_->eventMask = events;
  // The event word is what a wait transfers, as Windows counts it.
  Complete(overlapped, status, status == ERROR_SUCCESS ? sizeof(DWORD) : 0);
  wait_.reset();
  return {nullptr, nullptr, overlapped};
}

// An aborted operation still reports the bytes it had moved. Clearing the queue alone leaves a
// pending read running.
OverlappedCore::Ended OverlappedCore::Purge(DWORD flags) {
  Ended ended;
  if ((flags & PURGE_TXABORT) != 0) {
    ended |= EndWrite(ERROR_OPERATION_ABORTED);
  }
  if ((flags & PURGE_RXABORT) != 0) {
    ended |= EndRead(ERROR_OPERATION_ABORTED);
  }
  if ((flags & PURGE_RXCLEAR) != 0) {
    queue_.Clear();
  }
  return ended;
}

OverlappedCore::Ended OverlappedCore::EndAll(DWORD status) {
  Ended ended = EndRead(status);
  ended |= EndWrite(status);
  // With a failure status EndWrite raises no EV_TXEMPTY, so the wait is still here and ends with
  // that status and no events.
  ended |= EndWait(status, 0);
  return ended;
}

// --- time --------------------------------------------------------------------------

OverlappedCore::Ended OverlappedCore::Expire(Clock::time_point now) {
  // A timeout is a success with a short count, not an error: a read of 10 that got 3 ends with
  // ERROR_SUCCESS and 3.
  Ended ended;
  if (read_ && (now >= read_->totalDeadline || now >= read_->intervalDeadline)) {
    ended |= EndRead(ERROR_SUCCESS);
  }
  if (WriteDue(now)) {
    ended |= EndWrite(ERROR_SUCCESS);
  }
  return ended;
}

bool OverlappedCore::WriteDue(Clock::time_point now) const {
  return write_ && now >= write_->deadline;
}

// The soonest moment at which Expire may have work; time_point::max() means there is none. A
// waiter must wake by then, since nothing here runs a timer.
OverlappedCore::Clock::time_point OverlappedCore::NextDeadline() const {
  Clock::time_point next = Clock::time_point::max();
  if (read_) {
    next = std::min({next, read_->totalDeadline, read_->intervalDeadline});
  }
  if (write_) {
    next = std::min(next, write_->deadline);
  }
  return next;
}

// Reads the result back out of the OVERLAPPED. The count is given as 0 unless the operation
// succeeded, even where InternalHigh holds a partial one.
DWORD OverlappedCore::Outcome(const OVERLAPPED& overlapped, DWORD* count) {
  const auto status = static_cast<DWORD>(overlapped.Internal);
  if (count != nullptr) {
    *count = status == ERROR_SUCCESS ? static_cast<DWORD>(overlapped.InternalHigh) : 0;
  }
  return status == STATUS_PENDING ? ERROR_IO_PENDING : status;
}

}  // namespace platform
