// The scripted fake's workings. Every SerialApi entry point starts with
// one line that says its precondition: Enter (any call), EnterPort (a call
// on the open port) or EnterEvent (a call on an open event). That line
// takes the fake's one lock for the whole call, records the call with its
// arguments, thread and time, and applies the test's failure rules; it
// fails the call when a rule matches or the precondition does not hold,
// and the entry point then only returns its failure value. A call that
// fails later, in its own work, does so through Fail. Fail sets this
// thread's last error and marks this thread's own call in the record, not
// the last one: another thread's call may have been recorded meanwhile.
// Blocks and events are counted as they are made and freed, so a test's
// tear-down can see what a client leaked.
#include "FakeSerialApi.h"

#include <algorithm>
#include <new>
#include <utility>

namespace platform {

namespace {

// Per thread, as Windows keeps it.
thread_local DWORD lastError = ERROR_SUCCESS;
// The index in the call record of this thread's current call: another
// thread's call may have been recorded after it while this one waited.
thread_local std::size_t currentCall = 0;

constexpr DWORD kLineErrors = CE_OVERRUN | CE_RXPARITY | CE_FRAME;

// What a driver's DCB holds before anyone sets it; the odd characters make
// it visible when a client overwrites fields it has no business with.
DCB DriverDefaultDcb() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.ErrorChar = '?';
  dcb.EofChar = 0x1A;
  dcb.EvtChar = 0x0D;
  dcb.wReserved1 = 0x5A5A;
  return dcb;
}

}  // namespace

FakeSerialApi::~FakeSerialApi() {
  for (auto& [block, size] : blocks_) {
    ::operator delete(block);
  }
}

// --- scripting -------------------------------------------------------------

void FakeSerialApi::AddFailure(FailRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void FakeSerialApi::SetWritesPend(bool pend) {
  std::lock_guard lock(mutex_);
  writesPend_ = pend;
}

void FakeSerialApi::SetRealSleepLimit(DWORD milliseconds) {
  std::lock_guard lock(mutex_);
  realSleepLimit_ = milliseconds;
}

void FakeSerialApi::SetPortPath(std::u16string path) {
  std::lock_guard lock(mutex_);
  portPath_ = std::move(path);
}

void FakeSerialApi::HangUp() {
  std::lock_guard lock(mutex_);
  if (port_ == INVALID_HANDLE_VALUE) {
    return;
  }
  gone_ = true;
  in_.clear();
  AbortAll(true, true, true, ERROR_DEVICE_NOT_CONNECTED);
}

void FakeSerialApi::SetModemStatus(DWORD status) {
  std::lock_guard lock(mutex_);
  modem_ = status;
}

void FakeSerialApi::Feed(const std::vector<BYTE>& bytes, DWORD errors) {
  std::lock_guard lock(mutex_);
  if (port_ == INVALID_HANDLE_VALUE) {
    return;  // nobody listens: the line's bytes are lost
  }
  for (BYTE const b : bytes) {
    if (in_.size() < inQueueSize_) {
      in_.push_back(b);
    } else {
      errors |= CE_RXOVER;
    }
  }
  errors_ |= errors;
  DWORD events = 0;
  if (!bytes.empty()) {
    events |= EV_RXCHAR;
  }
  if ((errors & kLineErrors) != 0) {
    events |= EV_ERR;
  }
  if ((errors & CE_BREAK) != 0) {
    events |= EV_BREAK;
  }
  FillPendingRead();
  RaiseLocked(events);
  changed_.notify_all();
}

void FakeSerialApi::RaiseEvents(DWORD events) {
  std::lock_guard lock(mutex_);
  RaiseLocked(events);
  changed_.notify_all();
}

void FakeSerialApi::SetLineErrors(DWORD errors) {
  std::lock_guard lock(mutex_);
  errors_ |= errors;
}

bool FakeSerialApi::FinishRead(DWORD error) {
  std::lock_guard lock(mutex_);
  if (!read_) {
    return false;
  }
  Complete(read_->overlapped, error, error == ERROR_SUCCESS ? read_->got : 0);
  read_.reset();
  changed_.notify_all();
  return true;
}

bool FakeSerialApi::CompleteWrite(DWORD count, DWORD error) {
  std::lock_guard lock(mutex_);
  if (!write_) {
    return false;
  }
  FinishWriteLocked(count, error);
  return true;
}

bool FakeSerialApi::CompleteWriteFully() {
  std::size_t size = 0;
  {
    std::lock_guard lock(mutex_);
    if (!write_) {
      return false;
    }
    size = write_->data.size();
  }
  return CompleteWrite(static_cast<DWORD>(size));
}

// --- inspection ------------------------------------------------------------

std::vector<FakeSerialApi::Call> FakeSerialApi::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FakeSerialApi::Call> FakeSerialApi::Calls(Op op) const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [op](const Call& c) { return c.op == op; });
  return out;
}

std::size_t FakeSerialApi::CountCalls(Op op) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; }));
}

void FakeSerialApi::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

bool FakeSerialApi::WaitForCalls(Op op, std::size_t count, std::chrono::milliseconds timeout) {
  Lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(
               calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; })) >= count;
  });
}

bool FakeSerialApi::WaitForPendingRead(std::chrono::milliseconds timeout) {
  Lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return read_.has_value(); });
}

bool FakeSerialApi::WaitForPendingWrite(std::chrono::milliseconds timeout) {
  Lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return write_.has_value(); });
}

bool FakeSerialApi::WaitForPendingWait(std::chrono::milliseconds timeout) {
  Lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return wait_.has_value(); });
}

bool FakeSerialApi::PortOpen() const {
  std::lock_guard lock(mutex_);
  return port_ != INVALID_HANDLE_VALUE;
}

std::vector<BYTE> FakeSerialApi::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t FakeSerialApi::InQueue() const {
  std::lock_guard lock(mutex_);
  return in_.size();
}

DCB FakeSerialApi::LastDcb() const {
  std::lock_guard lock(mutex_);
  return dcb_;
}

bool FakeSerialApi::Rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

bool FakeSerialApi::Dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

std::size_t FakeSerialApi::OpenEvents() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::size_t FakeSerialApi::LiveBlocks() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

std::size_t FakeSerialApi::BadHandleCalls() const {
  std::lock_guard lock(mutex_);
  return badHandles_;
}

std::size_t FakeSerialApi::BadFrees() const {
  std::lock_guard lock(mutex_);
  return badFrees_;
}

// --- helpers ---------------------------------------------------------------

bool FakeSerialApi::Begin(Lock& /*lock*/, Call call) {
  ExpireLocked();
  call.at = std::chrono::steady_clock::now();
  call.thread = std::this_thread::get_id();
  std::optional<DWORD> error;
  for (auto& rule : rules_) {
    if (rule.op != call.op || rule.times == 0 || (rule.when && !rule.when(call))) {
      continue;
    }
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    if (rule.times > 0) {
      --rule.times;
    }
    error = rule.error;
    break;
  }
  if (error) {
    call.failed = true;
    call.error = *error;
    lastError = *error;
  }
  currentCall = calls_.size();
  calls_.push_back(std::move(call));
  changed_.notify_all();
  return error.has_value();
}

FakeSerialApi::Entry FakeSerialApi::Enter(Call call) {
  Entry entry{Lock(mutex_)};
  entry.ok = !Begin(entry.lock, std::move(call));
  return entry;
}

FakeSerialApi::Entry FakeSerialApi::EnterPort(Call call, IfGone ifGone) {
  HANDLE const port = call.handle;
  Entry entry = Enter(std::move(call));
  if (!IsPort(port)) {
    Fail(ERROR_INVALID_HANDLE);  // even when a rule failed it already
    entry.ok = false;
  } else if (entry.ok && gone_ && ifGone == IfGone::Fail) {
    Fail(ERROR_DEVICE_NOT_CONNECTED);
    entry.ok = false;
  }
  return entry;
}

FakeSerialApi::Entry FakeSerialApi::EnterEvent(Call call) {
  HANDLE const event = call.handle;
  Entry entry = Enter(std::move(call));
  if (entry.ok && events_.find(event) == events_.end()) {
    Fail(ERROR_INVALID_HANDLE);
    entry.ok = false;
  }
  return entry;
}

BOOL FakeSerialApi::Fail(DWORD error) {
  lastError = error;
  if (currentCall < calls_.size() && calls_[currentCall].thread == std::this_thread::get_id()) {
    calls_[currentCall].failed = true;
    calls_[currentCall].error = error;
  }
  if (error == ERROR_INVALID_HANDLE) {
    ++badHandles_;
  }
  return FALSE;
}

bool FakeSerialApi::IsPort(HANDLE handle) const {
  return handle != INVALID_HANDLE_VALUE && handle == port_;
}

void FakeSerialApi::Signal(HANDLE event) {
  auto it = events_.find(event);
  if (it != events_.end()) {
    it->second.signalled = true;
    changed_.notify_all();
  }
}

void FakeSerialApi::ResetEventLocked(HANDLE event) {
  auto it = events_.find(event);
  if (it != events_.end()) {
    it->second.signalled = false;
  }
}

void FakeSerialApi::Complete(OVERLAPPED* overlapped, DWORD status, DWORD count) {
  overlapped->Internal = status;
  overlapped->InternalHigh = count;
  Signal(overlapped->hEvent);
}

void FakeSerialApi::RaiseLocked(DWORD events) {
  events &= mask_;
  if (events == 0) {
    return;
  }
  if (wait_) {
    *wait_->mask = events;
    Complete(wait_->overlapped, ERROR_SUCCESS, sizeof(DWORD));
    wait_.reset();
  } else {
    history_ |= events;
  }
}

void FakeSerialApi::FillPendingRead() {
  if (!read_ || in_.empty()) {
    return;
  }
  PendingRead& op = *read_;
  auto const n = std::min<std::size_t>(op.size - op.got, in_.size());
  std::copy_n(in_.begin(), n, op.buffer + op.got);
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  op.got += static_cast<DWORD>(n);
  if (op.got == op.size || op.plan.returnOnAny) {
    Complete(op.overlapped, ERROR_SUCCESS, op.got);
    read_.reset();
    return;
  }
  if (op.plan.intervalMs != 0) {
    op.intervalDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(op.plan.intervalMs);
  }
}

void FakeSerialApi::FinishWriteLocked(DWORD count, DWORD error) {
  auto const n = std::min<std::size_t>(count, write_->data.size());
  sent_.insert(sent_.end(), write_->data.begin(),
               write_->data.begin() + static_cast<std::ptrdiff_t>(n));
  bool const all = error == ERROR_SUCCESS && n == write_->data.size();
  Complete(write_->overlapped, error, static_cast<DWORD>(n));
  write_.reset();
  if (all) {
    RaiseLocked(EV_TXEMPTY);
  }
  changed_.notify_all();
}

void FakeSerialApi::AbortAll(bool reads, bool writes, bool waits, DWORD status) {
  if (reads && read_) {
    Complete(read_->overlapped, status, read_->got);
    read_.reset();
  }
  if (writes && write_) {
    Complete(write_->overlapped, status, 0);
    write_.reset();
  }
  if (waits && wait_) {
    *wait_->mask = 0;
    Complete(wait_->overlapped, status, 0);
    wait_.reset();
  }
  changed_.notify_all();
}

void FakeSerialApi::ExpireLocked() {
  auto const now = std::chrono::steady_clock::now();
  // A time-out is no failure: the operation ends with what it moved.
  if (read_ && (now >= read_->totalDeadline || now >= read_->intervalDeadline)) {
    Complete(read_->overlapped, ERROR_SUCCESS, read_->got);
    read_.reset();
    changed_.notify_all();
  }
  if (write_ && now >= write_->deadline) {
    FinishWriteLocked(0, ERROR_SUCCESS);  // the device took none of it
  }
}

bool FakeSerialApi::WaitLocked(Lock& lock, const std::function<bool()>& done, TimePoint until) {
  for (;;) {
    ExpireLocked();
    if (done()) {
      return true;
    }
    TimePoint next = until;
    if (read_) {
      next = std::min({next, read_->totalDeadline, read_->intervalDeadline});
    }
    if (write_) {
      next = std::min(next, write_->deadline);
    }
    if (next == TimePoint::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next);
    }
    if (std::chrono::steady_clock::now() >= until) {
      ExpireLocked();
      return done();
    }
  }
}

// --- SerialApi -------------------------------------------------------------

HANDLE FakeSerialApi::CreateFileW(LPCWSTR path, DWORD access, DWORD /*shareMode*/,
                                  void* /*security*/, DWORD /*creation*/, DWORD flags,
                                  HANDLE /*templateFile*/) {
  Call call(Op::CreateFileW, nullptr, access, flags);
  for (LPCWSTR p = path; p != nullptr && *p != 0; ++p) {
    call.path.push_back(static_cast<char16_t>(*p));
  }
  std::u16string const opened = call.path;
  Entry const entry = Enter(std::move(call));
  if (!entry) {
    return INVALID_HANDLE_VALUE;
  }
  if (portPath_ && opened != *portPath_) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (port_ != INVALID_HANDLE_VALUE) {
    Fail(ERROR_ACCESS_DENIED);  // opened exclusively
    return INVALID_HANDLE_VALUE;
  }
  port_ = reinterpret_cast<HANDLE>(nextHandle_++);
  calls_.back().handle = port_;
  gone_ = false;
  dcb_ = DriverDefaultDcb();
  timeouts_ = {};
  mask_ = 0;
  history_ = 0;
  errors_ = 0;
  in_.clear();
  return port_;
}

BOOL FakeSerialApi::CloseHandle(HANDLE handle) {
  Entry const entry = Enter(Call(Op::CloseHandle, handle));
  if (!entry) {
    return FALSE;
  }
  if (IsPort(handle)) {
    AbortAll(true, true, true);
    port_ = INVALID_HANDLE_VALUE;
    return TRUE;
  }
  if (events_.erase(handle) != 0) {
    changed_.notify_all();
    return TRUE;
  }
  return Fail(ERROR_INVALID_HANDLE);
}

BOOL FakeSerialApi::SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
  Entry const entry = EnterPort(Call(Op::SetupComm, port, inQueue, outQueue));
  if (!entry) {
    return FALSE;
  }
  inQueueSize_ = inQueue;
  return TRUE;
}

BOOL FakeSerialApi::GetCommState(HANDLE port, DCB* dcb) {
  Entry const entry = EnterPort(Call(Op::GetCommState, port));
  if (!entry) {
    return FALSE;
  }
  *dcb = dcb_;
  return TRUE;
}

BOOL FakeSerialApi::SetCommState(HANDLE port, DCB* dcb) {
  Call call(Op::SetCommState, port);
  call.dcb = *dcb;
  Entry const entry = EnterPort(std::move(call));
  if (!entry) {
    return FALSE;
  }
  dcb_ = *dcb;
  return TRUE;
}

BOOL FakeSerialApi::GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
  Entry const entry = EnterPort(Call(Op::GetCommTimeouts, port));
  if (!entry) {
    return FALSE;
  }
  *timeouts = timeouts_;
  return TRUE;
}

BOOL FakeSerialApi::SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
  Call call(Op::SetCommTimeouts, port);
  call.timeouts = *timeouts;
  Entry const entry = EnterPort(std::move(call));
  if (!entry) {
    return FALSE;
  }
  timeouts_ = *timeouts;
  return TRUE;
}

BOOL FakeSerialApi::PurgeComm(HANDLE port, DWORD flags) {
  Entry const entry = EnterPort(Call(Op::PurgeComm, port, flags));
  if (!entry) {
    return FALSE;
  }
  AbortAll((flags & PURGE_RXABORT) != 0, (flags & PURGE_TXABORT) != 0, false);
  if ((flags & PURGE_RXCLEAR) != 0) {
    in_.clear();
  }
  return TRUE;
}

BOOL FakeSerialApi::SetCommMask(HANDLE port, DWORD mask) {
  Entry const entry = EnterPort(Call(Op::SetCommMask, port, mask));
  if (!entry) {
    return FALSE;
  }
  // A new mask ends the pending wait with an empty event word.
  if (wait_) {
    *wait_->mask = 0;
    Complete(wait_->overlapped, ERROR_SUCCESS, sizeof(DWORD));
    wait_.reset();
  }
  mask_ = mask;
  history_ = 0;
  changed_.notify_all();
  return TRUE;
}

BOOL FakeSerialApi::WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) {
  Entry const entry = EnterPort(Call(Op::WaitCommEvent, port));
  if (!entry) {
    return FALSE;
  }
  if (wait_ || mask_ == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // As every overlapped operation, it resets its event when it starts.
  ResetEventLocked(overlapped->hEvent);
  if ((history_ & mask_) != 0) {
    *eventMask = history_ & mask_;
    history_ = 0;
    Complete(overlapped, ERROR_SUCCESS, sizeof(DWORD));
    return TRUE;
  }
  overlapped->Internal = STATUS_PENDING;
  overlapped->InternalHigh = 0;
  wait_ = PendingWait{eventMask, overlapped};
  changed_.notify_all();
  return Fail(ERROR_IO_PENDING);
}

BOOL FakeSerialApi::ReadFile(HANDLE port, LPVOID buffer, DWORD toRead, DWORD* read,
                             OVERLAPPED* overlapped) {
  Entry const entry = EnterPort(Call(Op::ReadFile, port, toRead));
  if (!entry) {
    return FALSE;
  }
  if (read_) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  ResetEventLocked(overlapped->hEvent);
  PendingRead op;
  op.buffer = static_cast<BYTE*>(buffer);
  op.size = toRead;
  op.overlapped = overlapped;
  op.plan = PlanRead(timeouts_, toRead);
  op.got = static_cast<DWORD>(std::min<std::size_t>(toRead, in_.size()));
  std::copy_n(in_.begin(), op.got, op.buffer);
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(op.got));
  bool const anyWillDo = op.plan.returnOnAny || op.plan.returnIfQueued;
  if (op.got == toRead || op.plan.returnAtOnce || (anyWillDo && op.got > 0)) {
    *read = op.got;
    Complete(overlapped, ERROR_SUCCESS, op.got);
    return TRUE;
  }
  auto const now = std::chrono::steady_clock::now();
  if (op.plan.totalMs != 0) {
    op.totalDeadline = now + std::chrono::milliseconds(op.plan.totalMs);
  }
  if (op.plan.intervalMs != 0 && op.got > 0) {
    op.intervalDeadline = now + std::chrono::milliseconds(op.plan.intervalMs);
  }
  overlapped->Internal = STATUS_PENDING;
  overlapped->InternalHigh = 0;
  read_ = op;
  changed_.notify_all();
  return Fail(ERROR_IO_PENDING);
}

BOOL FakeSerialApi::WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                              OVERLAPPED* overlapped) {
  Call call(Op::WriteFile, port, toWrite);
  auto const* bytes = static_cast<const BYTE*>(buffer);
  call.bytes.assign(bytes, bytes + toWrite);
  Entry const entry = EnterPort(std::move(call));
  if (!entry) {
    return FALSE;
  }
  if (write_) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  ResetEventLocked(overlapped->hEvent);
  PendingWrite op;
  op.data.assign(bytes, bytes + toWrite);
  op.overlapped = overlapped;
  write_ = std::move(op);
  if (!writesPend_) {
    FinishWriteLocked(toWrite, ERROR_SUCCESS);
    *written = toWrite;
    return TRUE;
  }
  if (std::uint64_t const limit = WriteTotalMs(timeouts_, toWrite); limit != 0) {
    write_->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  }
  overlapped->Internal = STATUS_PENDING;
  overlapped->InternalHigh = 0;
  changed_.notify_all();
  return Fail(ERROR_IO_PENDING);
}

BOOL FakeSerialApi::GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred,
                                        BOOL wait) {
  // A device that went away still reports how its operations ended.
  Entry entry =
      EnterPort(Call(Op::GetOverlappedResult, port, static_cast<DWORD>(wait)), IfGone::Answer);
  if (!entry) {
    return FALSE;
  }
  if (wait != FALSE) {
    WaitLocked(
        entry.lock, [&] { return overlapped->Internal != STATUS_PENDING; }, TimePoint::max());
  }
  if (overlapped->Internal == STATUS_PENDING) {
    return Fail(ERROR_IO_INCOMPLETE);
  }
  *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal != ERROR_SUCCESS) {
    return Fail(static_cast<DWORD>(overlapped->Internal));
  }
  return TRUE;
}

BOOL FakeSerialApi::ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) {
  Entry const entry = EnterPort(Call(Op::ClearCommError, port));
  if (!entry) {
    // A failed query leaves rubbish behind; a client must not read it.
    if (errors != nullptr) {
      *errors = 0xFFFFFFFF;
    }
    if (stat != nullptr) {
      stat->cbInQue = 0x7FFF;
    }
    return FALSE;
  }
  if (errors != nullptr) {
    *errors = errors_;
  }
  errors_ = 0;
  if (stat != nullptr) {
    *stat = COMSTAT{};
    stat->cbInQue = static_cast<DWORD>(in_.size());
    stat->cbOutQue = write_ ? static_cast<DWORD>(write_->data.size()) : 0;
  }
  return TRUE;
}

BOOL FakeSerialApi::EscapeCommFunction(HANDLE port, DWORD function) {
  Entry const entry = EnterPort(Call(Op::EscapeCommFunction, port, function));
  if (!entry) {
    return FALSE;
  }
  switch (function) {
    case SETRTS:
      rts_ = true;
      break;
    case CLRRTS:
      rts_ = false;
      break;
    case SETDTR:
      dtr_ = true;
      break;
    case CLRDTR:
      dtr_ = false;
      break;
    case SETXOFF:
    case SETXON:
    case SETBREAK:
    case CLRBREAK:
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  return TRUE;
}

BOOL FakeSerialApi::GetCommModemStatus(HANDLE port, DWORD* modemStat) {
  Entry const entry = EnterPort(Call(Op::GetCommModemStatus, port));
  if (!entry) {
    *modemStat = 0xFFFFFFFF;  // rubbish, as after any failed query
    return FALSE;
  }
  *modemStat = modem_;
  return TRUE;
}

BOOL FakeSerialApi::SetCommBreak(HANDLE port) {
  Entry const entry = EnterPort(Call(Op::SetCommBreak, port));
  return entry ? TRUE : FALSE;
}

BOOL FakeSerialApi::ClearCommBreak(HANDLE port) {
  Entry const entry = EnterPort(Call(Op::ClearCommBreak, port));
  return entry ? TRUE : FALSE;
}

HANDLE FakeSerialApi::CreateEventW(void* /*security*/, BOOL manualReset, BOOL initialState,
                                   LPCWSTR /*name*/) {
  Entry const entry = Enter(Call(Op::CreateEventW, nullptr, static_cast<DWORD>(manualReset),
                                 static_cast<DWORD>(initialState)));
  if (!entry) {
    return nullptr;
  }
  auto* const event = reinterpret_cast<HANDLE>(nextHandle_++);
  calls_.back().handle = event;
  events_[event] = EventState{manualReset != FALSE, initialState != FALSE};
  return event;
}

BOOL FakeSerialApi::SetEvent(HANDLE event) {
  Entry const entry = EnterEvent(Call(Op::SetEvent, event));
  if (!entry) {
    return FALSE;
  }
  events_[event].signalled = true;
  changed_.notify_all();
  return TRUE;
}

BOOL FakeSerialApi::ResetEvent(HANDLE event) {
  Entry const entry = EnterEvent(Call(Op::ResetEvent, event));
  if (!entry) {
    return FALSE;
  }
  events_[event].signalled = false;
  return TRUE;
}

DWORD FakeSerialApi::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Entry entry = EnterEvent(Call(Op::WaitForSingleObject, handle, milliseconds));
  if (!entry) {
    return WAIT_FAILED;
  }
  auto ready = [&] {
    auto it = events_.find(handle);
    return it == events_.end() || it->second.signalled;
  };
  TimePoint const until = milliseconds == INFINITE ? TimePoint::max()
                                                   : std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(milliseconds);
  if (!WaitLocked(entry.lock, ready, until)) {
    return WAIT_TIMEOUT;
  }
  auto it = events_.find(handle);
  if (it == events_.end()) {
    Fail(ERROR_INVALID_HANDLE);  // closed under a waiter
    return WAIT_FAILED;
  }
  if (!it->second.manual) {
    it->second.signalled = false;
  }
  return WAIT_OBJECT_0;
}

DWORD FakeSerialApi::GetLastError() { return lastError; }

LPVOID FakeSerialApi::GlobalAlloc(UINT flags, SIZE_T bytes) {
  Entry const entry = Enter(Call(Op::GlobalAlloc, nullptr, static_cast<DWORD>(bytes), flags));
  if (!entry) {
    return nullptr;
  }
  void* block = ::operator new(bytes == 0 ? 1 : bytes, std::nothrow);
  if (block == nullptr) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  calls_.back().handle = block;
  blocks_[block] = bytes;
  return block;
}

LPVOID FakeSerialApi::GlobalFree(LPVOID block) {
  // A rule marks the call failed, yet the block is freed all the same.
  Entry const entry = Enter(Call(Op::GlobalFree, block));
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    ++badFrees_;
    Fail(ERROR_INVALID_PARAMETER);
    return block;
  }
  calls_.back().arg = static_cast<DWORD>(it->second);
  blocks_.erase(it);
  ::operator delete(block);
  return nullptr;
}

void FakeSerialApi::Sleep(DWORD milliseconds) {
  DWORD limit = 0;
  {
    Entry const entry = Enter(Call(Op::Sleep, nullptr, milliseconds));  // taken even if failed
    limit = realSleepLimit_;
  }
  if (milliseconds <= limit && milliseconds > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  } else {
    std::this_thread::yield();
  }
}

}  // namespace platform
