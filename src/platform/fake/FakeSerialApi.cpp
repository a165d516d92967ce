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

using Kind = OverlappedCore::Kind;

std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

}  // namespace

// Frees what the client left allocated, so a leak that a test provokes does not outlive the fake.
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

// Applies to writes started from now on. A pending write stays until the test completes it, its
// timeout passes, or a purge, hang-up or close ends it.
void FakeSerialApi::SetWritesPend(bool pend) {
  std::lock_guard lock(mutex_);
  writesPend_ = pend;
}

void FakeSerialApi::SetRealSleepLimit(DWORD milliseconds) {
  std::lock_guard lock(mutex_);
  realSleepLimit_ = milliseconds;
}

// Until a path is set, CreateFileW opens any path.
void FakeSerialApi::SetPortPath(std::u16string path) {
  std::lock_guard lock(mutex_);
  portPath_ = std::move(path);
}

// The handle stays open: the client must still close it. Until then port calls fail with
// ERROR_DEVICE_NOT_CONNECTED, except GetOverlappedResult.
void FakeSerialApi::HangUp() {
  std::lock_guard lock(mutex_);
  if (port_ == INVALID_HANDLE_VALUE) {
    return;
  }
  Apply(core_.HangUp());
}

// Changes only what GetCommModemStatus reports. A test that wants the client woken calls
// RaiseEvents as well.
void FakeSerialApi::SetModemStatus(DWORD status) {
  std::lock_guard lock(mutex_);
  modem_ = status;
}

void FakeSerialApi::Feed(const std::vector<BYTE>& bytes, DWORD errors) {
  std::lock_guard lock(mutex_);
  if (port_ == INVALID_HANDLE_VALUE) {
    return;  // nobody listens: the line's bytes are lost
  }
  Apply(core_.Receive(bytes.data(), bytes.size(), errors, Now()));
}

void FakeSerialApi::RaiseEvents(DWORD events) {
  std::lock_guard lock(mutex_);
  Apply(core_.Raise(events));
}

void FakeSerialApi::SetLineErrors(DWORD errors) {
  std::lock_guard lock(mutex_);
  core_.KeepErrors(errors);
}

// Ends the pending read with the bytes it has so far, and returns false when there is none.
bool FakeSerialApi::FinishRead(DWORD error) {
  std::lock_guard lock(mutex_);
  if (!core_.Pending(Kind::kRead)) {
    return false;
  }
  Apply(core_.EndRead(error));
  return true;
}

// Ends the pending write as if count bytes had gone out. A count above the write's size is cut
// down to it.
bool FakeSerialApi::CompleteWrite(DWORD count, DWORD error) {
  std::lock_guard lock(mutex_);
  if (!core_.Pending(Kind::kWrite)) {
    return false;
  }
  FinishWriteLocked(count, error);
  return true;
}

bool FakeSerialApi::CompleteWriteFully() {
  std::size_t size = 0;
  {
    std::lock_guard lock(mutex_);
    if (!core_.Pending(Kind::kWrite)) {
      return false;
    }
    size = writing_.size();
  }
  // The lock was released with the block above because CompleteWrite takes it itself. It also
  // looks for the write afresh, so one that ended in between gives false.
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

// Counts the calls in the record since it was last cleared, not since this wait began, so it
// returns at once when enough are there. False means the timeout passed.
bool FakeSerialApi::WaitForCalls(Op op, std::size_t count, std::chrono::milliseconds timeout) {
  Lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(
               calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; })) >= count;
  });
}

// Lets a test be sure that the client's read is in place before it feeds bytes. The wake-up comes
// from Apply, which notifies even when nothing ended.
bool FakeSerialApi::WaitForPendingRead(std::chrono::milliseconds timeout) {
  Lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return core_.Pending(Kind::kRead); });
}

bool FakeSerialApi::WaitForPendingWrite(std::chrono::milliseconds timeout) {
  Lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return core_.Pending(Kind::kWrite); });
}

bool FakeSerialApi::WaitForPendingWait(std::chrono::milliseconds timeout) {
  Lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return core_.Pending(Kind::kWait); });
}

// Still true after HangUp; it takes CloseHandle to make it false.
bool FakeSerialApi::PortOpen() const {
  std::lock_guard lock(mutex_);
  return port_ != INVALID_HANDLE_VALUE;
}

// Bytes are added as a write finishes, so those of a pending write are not in here yet.
std::vector<BYTE> FakeSerialApi::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t FakeSerialApi::InQueue() const {
  std::lock_guard lock(mutex_);
  return core_.Queued();
}

DCB FakeSerialApi::LastDcb() const {
  std::lock_guard lock(mutex_);
  return core_.Dcb();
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
  // Operations whose time has passed end first, so this call sees them as ended.
  ExpireLocked();
  call.at = std::chrono::steady_clock::now();
  call.thread = std::this_thread::get_id();
  std::optional<DWORD> error;
  // The first rule that is ready to fire decides. One that is still skipping uses up a skip and
  // lets later rules be tried. With skip 2 and times 1, the third matching call fails and the
  // fourth passes. A negative times is not counted down, so it has no end.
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
  // Taken before the push, so it is the index of the new entry. Fail uses it to find this call
  // again.
  currentCall = calls_.size();
  calls_.push_back(std::move(call));
  changed_.notify_all();
  return error.has_value();
}

// The Entry carries the lock, so the caller holds it until the Entry is destroyed. Dropping the
// Entry early would let other threads into the middle of the call.
FakeSerialApi::Entry FakeSerialApi::Enter(Call call) {
  Entry entry{Lock(mutex_)};
  entry.ok = !Begin(entry.lock, std::move(call));
  return entry;
}

FakeSerialApi::Entry FakeSerialApi::EnterPort(Call call, IfGone ifGone) {
  // Read before the call is moved away.
  HANDLE const port = call.handle;
  Entry entry = Enter(std::move(call));
  if (!IsPort(port)) {
    Fail(ERROR_INVALID_HANDLE);  // even when a rule failed it already
    // Checked only when no rule has failed the call, so the error that the test asked for stands.
    entry.ok = false;
  } else if (entry.ok && core_.Gone() && ifGone == IfGone::Fail) {
    Fail(ERROR_DEVICE_NOT_CONNECTED);
    entry.ok = false;
  }
  return entry;
}

// Unlike EnterPort, a rule's failure hides a bad handle here: the rule's error is kept and the
// handle is not counted as bad.
FakeSerialApi::Entry FakeSerialApi::EnterEvent(Call call) {
  HANDLE const event = call.handle;
  Entry entry = Enter(std::move(call));
  if (entry.ok && events_.find(event) == events_.end()) {
    Fail(ERROR_INVALID_HANDLE);
    entry.ok = false;
  }
  return entry;
}

// Returns FALSE so that a BOOL entry point can fail in one statement. Callers hold the lock.
BOOL FakeSerialApi::Fail(DWORD error) {
  lastError = error;
  // ClearCalls may have emptied the record while this call waited. The bounds and thread checks
  // keep the mark off an entry of another thread.
  if (currentCall < calls_.size() && calls_[currentCall].thread == std::this_thread::get_id()) {
    calls_[currentCall].failed = true;
    calls_[currentCall].error = error;
  }
  // Errors from rules are set in Begin without passing here, so a scripted ERROR_INVALID_HANDLE is
  // not counted as the client's mistake.
  if (error == ERROR_INVALID_HANDLE) {
    ++badHandles_;
  }
  return FALSE;
}

// port_ holds INVALID_HANDLE_VALUE while closed, so without the first test that value would pass
// as an open port.
bool FakeSerialApi::IsPort(HANDLE handle) const {
  return handle != INVALID_HANDLE_VALUE && handle == port_;
}

// A null or closed event is ignored, so an operation can end after its event has gone.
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

// The core only fills in the OVERLAPPED; here its events are signalled. Each Ended that the core
// returns must come through here, or a client waiting on the event sleeps on.
void FakeSerialApi::Apply(const OverlappedCore::Ended& ended) {
  for (OVERLAPPED* const done : {ended.read, ended.write, ended.wait}) {
    if (done != nullptr) {
      Signal(done->hEvent);
    }
  }
  // Even when nothing ended, an operation may have started, and the WaitForPending methods wait
  // for that.
  changed_.notify_all();
}

// Turns a started operation into the return value. One that ended at once gives TRUE and signals
// its event too. One still running gives FALSE with ERROR_IO_PENDING, and its call is recorded as
// failed with that error.
BOOL FakeSerialApi::Started(OVERLAPPED* overlapped, DWORD* count,
                            const OverlappedCore::Ended& ended) {
  const DWORD status = OverlappedCore::Outcome(*overlapped, count);
  Apply(ended);
  return status == ERROR_SUCCESS ? TRUE : Fail(status);
}

// Of 8 bytes with a count of 5, the first 5 join sent_ and the write ends with 5, whatever the
// error. Moved must come before EndWrite, which reports the count and drops the write.
void FakeSerialApi::FinishWriteLocked(DWORD count, DWORD error) {
  auto const n = std::min<std::size_t>(count, writing_.size());
  sent_.insert(sent_.end(), writing_.begin(), writing_.begin() + static_cast<std::ptrdiff_t>(n));
  core_.Moved(static_cast<DWORD>(n));
  Apply(core_.EndWrite(error));
}

// No thread watches the deadlines: they take effect when a call begins or a waiter wakes.
void FakeSerialApi::ExpireLocked() {
  // Any must be tested because Apply notifies regardless. Otherwise two threads in WaitLocked
  // would keep waking each other.
  if (const OverlappedCore::Ended ended = core_.Expire(Now()); ended.Any()) {
    Apply(ended);
  }
}

// Sleeps until done, the caller's limit or the core's next deadline. If the limit is 1000 ms away
// and a read is due in 200, it wakes at 200, ends the read and tests done again. The lock is
// released while it sleeps, so callers must look up events anew afterwards.
bool FakeSerialApi::WaitLocked(Lock& lock, const std::function<bool()>& done, TimePoint until) {
  for (;;) {
    ExpireLocked();
    if (done()) {
      return true;
    }
    TimePoint const next = std::min(until, core_.NextDeadline());
    // max() stands for no limit, so it goes to the plain wait and not into clock arithmetic.
    if (next == TimePoint::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next);
    }
    // One last look at the limit, so that an operation due at that very moment still counts. A
    // limit already past makes this a poll.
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
  // Copied because the call, path included, is moved into the record next.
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
  // Ports and events draw on one counter, so their handles differ and a closed handle is not
  // handed out again.
  port_ = reinterpret_cast<HANDLE>(nextHandle_++);
  // The last entry is surely this call, as the lock has been held since it was recorded.
  calls_.back().handle = port_;
  // A fresh core drops the settings, queue, errors and hang-up of the previous opening.
  core_ = OverlappedCore{};
  core_.SetDcb(DriverDefaultDcb());
  return port_;
}

BOOL FakeSerialApi::CloseHandle(HANDLE handle) {
  // Enter rather than EnterPort: the handle may be an event, and a port that was hung up must
  // still close.
  Entry const entry = Enter(Call(Op::CloseHandle, handle));
  if (!entry) {
    return FALSE;
  }
  if (IsPort(handle)) {
    // Ends the pending operations before the port goes, so their events are signalled and no later
    // bytes reach the client's buffers.
    Apply(core_.EndAll(ERROR_OPERATION_ABORTED));
    port_ = INVALID_HANDLE_VALUE;
    return TRUE;
  }
  if (events_.erase(handle) != 0) {
    // Wakes threads waiting on this event, which find it gone and fail.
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
  core_.SetInQueue(inQueue);
  return TRUE;
}

BOOL FakeSerialApi::GetCommState(HANDLE port, DCB* dcb) {
  Entry const entry = EnterPort(Call(Op::GetCommState, port));
  if (!entry) {
    return FALSE;
  }
  *dcb = core_.Dcb();
  return TRUE;
}

BOOL FakeSerialApi::SetCommState(HANDLE port, DCB* dcb) {
  Call call(Op::SetCommState, port);
  // Copied before Enter, so that a rule can inspect the settings and a failed call still shows
  // what was asked.
  call.dcb = *dcb;
  Entry const entry = EnterPort(std::move(call));
  if (!entry) {
    return FALSE;
  }
  core_.SetDcb(*dcb);
  return TRUE;
}

BOOL FakeSerialApi::GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
  Entry const entry = EnterPort(Call(Op::GetCommTimeouts, port));
  if (!entry) {
    return FALSE;
  }
  *timeouts = core_.Timeouts();
  return TRUE;
}

BOOL FakeSerialApi::SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
  Call call(Op::SetCommTimeouts, port);
  call.timeouts = *timeouts;
  Entry const entry = EnterPort(std::move(call));
  if (!entry) {
    return FALSE;
  }
  core_.SetTimeouts(*timeouts);
  return TRUE;
}

BOOL FakeSerialApi::PurgeComm(HANDLE port, DWORD flags) {
  Entry const entry = EnterPort(Call(Op::PurgeComm, port, flags));
  if (!entry) {
    return FALSE;
  }
  Apply(core_.Purge(flags));
  return TRUE;
}

BOOL FakeSerialApi::SetCommMask(HANDLE port, DWORD mask) {
  Entry const entry = EnterPort(Call(Op::SetCommMask, port, mask));
  if (!entry) {
    return FALSE;
  }
  // A new mask ends a pending wait, and Apply wakes the client that waits for it.
  Apply(core_.SetMask(mask));
  return TRUE;
}

BOOL FakeSerialApi::WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) {
  Entry const entry = EnterPort(Call(Op::WaitCommEvent, port));
  if (!entry) {
    return FALSE;
  }
  // Asked before the event is reset: a refused call must not clear an event that a running
  // operation has signalled or will use.
  if (DWORD const refused = core_.Refused(Kind::kWait)) {
    return Fail(refused);
  }
  // As every overlapped operation, it resets its event when it starts.
  ResetEventLocked(overlapped->hEvent);
  return Started(overlapped, nullptr, core_.StartWait(eventMask, overlapped));
}

BOOL FakeSerialApi::ReadFile(HANDLE port, LPVOID buffer, DWORD toRead, DWORD* read,
                             OVERLAPPED* overlapped) {
  Entry const entry = EnterPort(Call(Op::ReadFile, port, toRead));
  if (!entry) {
    return FALSE;
  }
  if (DWORD const refused = core_.Refused(Kind::kRead)) {
    return Fail(refused);
  }
  ResetEventLocked(overlapped->hEvent);
  // Bytes already queued go to the buffer first; StartRead then decides whether they are enough to
  // end the read here.
  OverlappedCore::ReadStart const start = core_.BeginRead(buffer, toRead);
  return Started(overlapped, read, core_.StartRead(start, overlapped, Now()));
}

BOOL FakeSerialApi::WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                              OVERLAPPED* overlapped) {
  Call call(Op::WriteFile, port, toWrite);
  auto const* bytes = static_cast<const BYTE*>(buffer);
  // Recorded before the call is judged, so even a refused write shows its bytes.
  call.bytes.assign(bytes, bytes + toWrite);
  Entry const entry = EnterPort(std::move(call));
  if (!entry) {
    return FALSE;
  }
  if (DWORD const refused = core_.Refused(Kind::kWrite)) {
    return Fail(refused);
  }
  ResetEventLocked(overlapped->hEvent);
  // The core keeps a pointer into writing_, so it must not change while a write is pending.
  // Refused has just made sure of that, and the copy frees the fake from the client's buffer.
  writing_.assign(bytes, bytes + toWrite);
  core_.StartWrite(writing_.data(), toWrite, overlapped, Now());
  if (!writesPend_) {
    FinishWriteLocked(toWrite, ERROR_SUCCESS);
  }
  // FinishWriteLocked has already applied its own Ended, hence the empty one. Whether the write
  // ended is read from the OVERLAPPED.
  return Started(overlapped, written, {});
}

BOOL FakeSerialApi::GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred,
                                        BOOL wait) {
  // A device that went away still reports how its operations ended.
  Entry entry =
      EnterPort(Call(Op::GetOverlappedResult, port, static_cast<DWORD>(wait)), IfGone::Answer);
  if (!entry) {
    return FALSE;
  }
  // Waits on the status and not on the event, so it works even if an auto-reset event was already
  // consumed by another wait.
  if (wait != FALSE) {
    WaitLocked(
        entry.lock, [&] { return overlapped->Internal != STATUS_PENDING; }, TimePoint::max());
  }
  if (overlapped->Internal == STATUS_PENDING) {
    return Fail(ERROR_IO_INCOMPLETE);
  }
  *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  // The count above is given for a failed operation too, so a client can see how much moved before
  // an abort.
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
  // Clears even when the caller passes no errors pointer, and lifts the abort latch so that reads
  // and writes are accepted again.
  DWORD const latched = core_.ClearErrors();
  if (errors != nullptr) {
    *errors = latched;
  }
  if (stat != nullptr) {
    *stat = core_.Stat();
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
    // Accepted without effect: the call record is the only trace of them.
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
  // The break is not simulated; a test sees it in the record.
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
  // EnterEvent has proved that the event exists, so the lookup does not create one.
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
    // A closed event counts as ready; otherwise its waiter could sleep for ever.
    return it == events_.end() || it->second.signalled;
  };
  TimePoint const until = WaitDeadline(Now(), milliseconds);
  if (!WaitLocked(entry.lock, ready, until)) {
    return WAIT_TIMEOUT;
  }
  // Looked up again, since the event may have been closed while the wait had released the lock.
  auto it = events_.find(handle);
  if (it == events_.end()) {
    Fail(ERROR_INVALID_HANDLE);  // closed under a waiter
    return WAIT_FAILED;
  }
  // Auto-reset: the signal is consumed under the lock. notify_all wakes all waiters, but the first
  // one here takes it and the others go back to sleep.
  if (!it->second.manual) {
    it->second.signalled = false;
  }
  return WAIT_OBJECT_0;
}

// Neither recorded nor locked, so asking for the error cannot change it or trip a rule.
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
  // The size is kept as asked, so that GlobalFree can record it.
  blocks_[block] = bytes;
  return block;
}

LPVOID FakeSerialApi::GlobalFree(LPVOID block) {
  // A rule marks the call failed, yet the block is freed all the same.
  Entry const entry = Enter(Call(Op::GlobalFree, block));
  auto it = blocks_.find(block);
  // A block not in the map is counted and not deleted, so a double free shows up as a number
  // instead of damaging the heap. As on Windows, returning the block means failure.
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
    // The inner scope releases the lock before the sleep, which would otherwise stop the other
    // threads' calls.
    Entry const entry = Enter(Call(Op::Sleep, nullptr, milliseconds));  // taken even if failed
    limit = realSleepLimit_;
  }
  // Longer sleeps only yield, so a client's long pauses do not slow the test. With a limit of 20,
  // Sleep(20) is real and Sleep(21) returns almost at once.
  if (milliseconds <= limit && milliseconds > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  } else {
    std::this_thread::yield();
  }
}

}  // namespace platform
