// The Linux driver's port: the I/O thread, the tty's side of the API calls
// and the events of what OverlappedCore ended (Port.h says how they share
// the work). Who reads input: ServingWaiter.h.
#include "linux/Port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "linux/Termios2.h"
#include "linux/TermiosMapping.h"

namespace platform::linux_os {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr DWORD kKnownEvents = 0x1FFF;  // EV_RXCHAR .. EV_EVENT2
constexpr DWORD kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

DWORD IoError(int error) {
  switch (error) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
      return ERROR_DEVICE_NOT_CONNECTED;
    case ENOTTY:
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EACCES:
    case EPERM:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD OpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case ELOOP:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool DeviceGone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == EBADF;
}

// Empties an eventfd or timerfd that poll() said was readable.
void Drain(int fd) {
  std::uint64_t count = 0;
  (void)!::read(fd, &count, sizeof count);
}

bool ReadCounters(int fd, LineCounters& out) {
  serial_icounter_struct counts{};
  if (ioctl(fd, TIOCGICOUNT, &counts) != 0) {
    return false;
  }
  out.frame = counts.frame;
  out.parity = counts.parity;
  out.overrun = counts.overrun;
  out.bufOverrun = counts.buf_overrun;
  return true;
}

}  // namespace

int Port::KernelOutputQueued(int fd) {
  int queued = 0;
  return ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

void Port::SetOutputProbe(OutputProbe probe) {
  outputProbe_.store(probe != nullptr ? probe : &Port::KernelOutputQueued);
}

Port::Port(int fd, int wakeFd, int timerFd, int serveFd)
    : fd_(fd),
      wakeFd_(wakeFd),
      timerFd_(timerFd),
      serveFd_(serveFd),
      waiter_(fd, serveFd),
      raw_(kReadChunk),
      decoded_(kReadChunk + 1) {}

Port::~Port() { Close(); }

namespace {

// Unix98 pseudo-terminal slaves: majors 136 to 143.
bool IsPseudoTerminal(dev_t device) {
  constexpr unsigned kFirstPtsMajor = 136;
  constexpr unsigned kPtsMajors = 8;
  return major(device) >= kFirstPtsMajor && major(device) < kFirstPtsMajor + kPtsMajors;
}

}  // namespace

std::shared_ptr<Port> Port::Open(const std::string& device, DWORD& error) {
  // Only character devices are opened at all: opening some other file could
  // have effects of its own.
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) {
    error = OpenError(errno);
    return nullptr;
  }
  if (!S_ISCHR(info.st_mode)) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = OpenError(errno);
    return nullptr;
  }
  const auto fail = [fd, &error](DWORD why) -> std::shared_ptr<Port> {
    ::close(fd);
    error = why;
    return nullptr;
  };
  if (!isatty(fd)) {
    return fail(ERROR_FILE_NOT_FOUND);
  }
  // The lock keeps out a second open from anywhere, root included; TIOCEXCL
  // also keeps out programs that never ask for the lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : IoError(errno));
  }
  (void)ioctl(fd, TIOCEXCL);

  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    return fail(IoError(errno));
  }
  MakeRaw(tio);
  // A tty left cooked has IXON on; binary data must not lose its ^Q and ^S
  // before anyone asked for XON/XOFF.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    return fail(IoError(errno));
  }

  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    return fail(IoError(errno));
  }
  const int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timerFd < 0) {
    ::close(wakeFd);
    return fail(IoError(errno));
  }
  const int serveFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (serveFd < 0) {
    ::close(timerFd);
    ::close(wakeFd);
    return fail(IoError(errno));
  }
  std::shared_ptr<Port> port(new Port(fd, wakeFd, timerFd, serveFd));
  {
    std::lock_guard lock(port->mutex_);
    DCB dcb = DefaultDcb();
    DWORD rate = ReadRate(fd);
    if (rate == 0) {
      rate = SpeedRate(cfgetospeed(&tio));
    }
    TermiosToDcb(tio, rate, dcb);
    port->core_.SetDcb(dcb);
    // Pseudo-terminals have no line counters; errors then come from the marks alone.
    port->countersSupported_ = ReadCounters(fd, port->counters_);
    port->pseudoTerminal_ = IsPseudoTerminal(info.st_rdev);
  }
  try {
    port->thread_ = std::thread(&Port::Run, port.get());
  } catch (const std::system_error&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;  // the destructor closes the descriptors
  }
  // Named before anyone can look for it in /proc.
  pthread_setname_np(port->thread_.native_handle(), "serial-io");
  return port;
}

void Port::Close() {
  {
    std::unique_lock lock(mutex_);
    if (closing_) {
      return;
    }
    closing_ = true;
    ApplyLocked(core_.EndAll(ERROR_OPERATION_ABORTED));
    WakeLocked();
    // A serving thread polls our descriptors: they stay open until it left.
    waiter_.Nudge();
    waiter_.AwaitLeft(lock);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  // Exclusive mode outlives our descriptor on a tty that others keep open.
  (void)ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  ::close(wakeFd_);
  ::close(timerFd_);
  ::close(serveFd_);
}

// --- the I/O thread -------------------------------------------------------

void Port::Run() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    const bool dead = core_.Gone();
    const short events = dead ? 0 : DesiredEventsLocked();
    polledEvents_ = events;
    polledDead_ = dead;
    ArmTimerLocked(NextDeadlineLocked());
    lock.unlock();

    // Deadlines come from the timer, so poll itself never times out. A dead
    // tty reports POLLHUP for ever: leave it out so nothing spins.
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {dead ? -1 : fd_, events, 0}, {timerFd_, POLLIN, 0}};
    (void)::poll(fds, 3, -1);

    lock.lock();
    if (fds[0].revents & POLLIN) {
      Drain(wakeFd_);
      wakePending_ = false;
    }
    if (fds[2].revents & POLLIN) {
      Drain(timerFd_);
    }
    if (closing_) {
      break;
    }
    TakeInputLocked(fds[1].revents);
    if (!core_.Gone() && (fds[1].revents & POLLOUT)) {
      ProgressWriteLocked(Clock::now());
    }
    ExpireLocked(Clock::now());
  }
}

void Port::TakeInputLocked(short revents) {
  // A serving waiter may look once more after Close began.
  if (closing_ || core_.Gone()) {
    return;
  }
  // Read under the lock, so a purge or SetupComm in between is never undone
  // by bytes that were already on their way.
  if (revents & POLLIN) {
    (void)PullLocked(Pull::kReadable);
  }
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    GoDeadLocked();
  }
}

bool Port::PullLocked(Pull how) {
  if (core_.Gone() || core_.Room() == 0) {
    return false;
  }
  // A tty read (or poll) that finds nothing first waits for the kernel's
  // pending input work, a context switch each time; FIONREAD only counts what
  // the line discipline already holds. If it fails, the read tells why.
  int waiting = 0;
  if (how == Pull::kIfWaiting && ioctl(fd_, FIONREAD, &waiting) == 0 && waiting <= 0) {
    return false;
  }
  const std::size_t room = std::min(core_.Room(), kReadChunk);
  const ssize_t got = ::read(fd_, raw_.data(), room);
  if (got > 0) {
    ProcessInputLocked(static_cast<std::size_t>(got));
    return true;
  }
  if (got == 0 || DeviceGone(errno)) {
    GoDeadLocked();  // end of file on a tty: it was hung up
  }
  return false;
}

bool Port::WaitPendingLocked(const Event& event) const {
  return !closing_ && core_.Pending(Kind::kWait) &&
         events_[static_cast<std::size_t>(Kind::kWait)].get() == &event;
}

short Port::InputEventsLocked() const {
  // A full queue leaves the rest to the kernel; only a hang-up matters then.
  return core_.Room() > 0 ? POLLIN : 0;
}

InputOwner Port::InputOwnerLocked() const {
  return waiter_.Owner(core_.Pending(Kind::kRead), core_.Pending(Kind::kWait));
}

// --- waking the I/O thread ---------------------------------------------------

short Port::DesiredEventsLocked() const {
  short events = 0;
  // Input is read at once while the queue has room, if the I/O thread owns
  // it. The owner must not change between one receive event and the next
  // (the bytes are read, the queue is empty, the next wait starts): every
  // change that needs more of the I/O thread costs a wake-up to re-arm its
  // poll.
  if (InputOwnerLocked() == InputOwner::kIoThread) {
    events |= InputEventsLocked();
  }
  if (core_.Unsent() > 0) {
    events |= POLLOUT;
  }
  return events;
}

Port::Clock::time_point Port::NextDeadlineLocked() const {
  return std::min({core_.NextDeadline(), drainCheck_, waiter_.GraceDeadline()});
}

void Port::WakeIfNeededLocked() {
  if (closing_) {
    return;
  }
  // A sooner deadline only needs the timer moved, not the thread woken.
  const Clock::time_point deadline = NextDeadlineLocked();
  if (deadline < armedDeadline_) {
    ArmTimerLocked(deadline);
  }
  // Polling for more than needed only costs a wake-up later; polling for
  // less would miss something, so only that wakes the thread now.
  const bool dead = core_.Gone();
  const bool needed =
      dead != polledDead_ || (!dead && (DesiredEventsLocked() & ~polledEvents_) != 0);
  if (needed && !wakePending_) {
    WakeLocked();
  }
}

void Port::HandInputOverLocked() {
  ArmTimerLocked(NextDeadlineLocked());  // the grace is over
  // Two threads polling for the same input would both wake for it: the I/O
  // thread is told to stop, once, when it is the first waiter that serves.
  if ((polledEvents_ & POLLIN) && !wakePending_) {
    WakeLocked();
  }
}

void Port::ArmTimerLocked(Clock::time_point deadline) {
  if (deadline == armedDeadline_) {
    return;
  }
  itimerspec when{};  // all zero disarms
  if (deadline != Clock::time_point::max()) {
    // steady_clock is CLOCK_MONOTONIC, so its time points go to the timer as they are.
    const auto since = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    when.it_value.tv_sec = static_cast<time_t>(seconds.count());
    when.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) {
      when.it_value.tv_nsec = 1;
    }
  }
  if (timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr) == 0) {
    armedDeadline_ = deadline;
  }
}

void Port::WakeLocked() {
  wakePending_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void Port::ProcessInputLocked(std::size_t rawBytes) {
  DecodeCounts counts;
  const std::size_t n = decoder_.Decode(raw_.data(), rawBytes, decoded_.data(), counts);
  DWORD errors = counts.breaks > 0 ? CE_BREAK : 0;
  errors |= LineErrorsLocked(counts.errors);
  ApplyLocked(core_.Receive(decoded_.data(), n, errors, Clock::now()));
}

DWORD Port::LineErrorsLocked(std::size_t markedErrors) {
  DWORD errors = 0;
  LineCounters now;
  if (countersSupported_ && ReadCounters(fd_, now)) {
    // The marks say where an error was, the counters which kind it was.
    if (now.parity != counters_.parity && core_.Dcb().fParity) {
      errors |= CE_RXPARITY;
    }
    if (now.frame != counters_.frame) {
      errors |= CE_FRAME;
    }
    if (now.overrun != counters_.overrun || now.bufOverrun != counters_.bufOverrun) {
      errors |= CE_OVERRUN;
    }
    counters_ = now;
  }
  if (markedErrors > 0 && !(errors & (CE_RXPARITY | CE_FRAME))) {
    errors |= CE_RXPARITY;
  }
  return errors;
}

void Port::ProgressWriteLocked(Clock::time_point now) {
  if (!core_.Pending(Kind::kWrite)) {
    return;
  }
  while (const DWORD unsent = core_.Unsent()) {
    const ssize_t n = ::write(fd_, core_.UnsentBytes(), unsent);
    if (n > 0) {
      core_.Moved(static_cast<DWORD>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;  // poll() says when the kernel takes more
    } else if (n == 0 || DeviceGone(errno)) {
      GoDeadLocked();
      return;
    } else {
      ApplyLocked(core_.EndWrite(IoError(errno)));
      return;
    }
  }
  // As on Windows, a write is done when its bytes have left for the line,
  // not when the kernel took them: the half-duplex framing and the write
  // time-out depend on it. The kernel tells how much it still holds, not
  // when that changes, so look again after the time the line needs for it.
  int queued = outputProbe_.load()(fd_);
  // A UART that says so may still be shifting out its last character; a
  // pseudo-terminal has no transmitter to ask.
  unsigned lsr = 0;
  if (queued == 0 && !pseudoTerminal_ && ioctl(fd_, TIOCSERGETLSR, &lsr) == 0 &&
      (lsr & TIOCSER_TEMT) == 0) {
    queued = 1;
  }
  if (queued <= 0) {
    ApplyLocked(core_.EndWrite(ERROR_SUCCESS));
    return;
  }
  drainCheck_ = now + CharTimesLocked(queued);
}

void Port::DropKernelOutputLocked() {
  // What is still in the kernel has not gone out: it leaves with the write,
  // as Windows drops what a timed-out write did not send. A pseudo-terminal
  // holds nothing back (what it took is on the other side already).
  const int queued = std::max(outputProbe_.load()(fd_), 0);
  if (queued > 0 && !pseudoTerminal_) {
    (void)tcflush(fd_, TCOFLUSH);
  }
  core_.Dropped(static_cast<DWORD>(queued));
}

std::chrono::milliseconds Port::CharTimesLocked(int chars) const {
  const DCB& dcb = core_.Dcb();
  const DWORD rate = std::max<DWORD>(dcb.BaudRate, 1);
  const int bits = 1 + std::max<int>(dcb.ByteSize, 5) + (dcb.Parity != NOPARITY ? 1 : 0) +
                   (dcb.StopBits == ONESTOPBIT ? 1 : 2);
  const std::uint64_t ms =
      (std::uint64_t{static_cast<unsigned>(chars)} * bits * 1000 + rate - 1) / rate;
  // At least a millisecond, and a look at least every tenth of a second in
  // case the line is faster than its rate says (or held by flow control).
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 1, 100));
}

void Port::ExpireLocked(Clock::time_point now) {
  if (now >= drainCheck_) {
    ProgressWriteLocked(now);
  }
  if (core_.WriteDue(now)) {
    DropKernelOutputLocked();
  }
  ApplyLocked(core_.Expire(now));
  if (now >= waiter_.GraceDeadline()) {
    waiter_.Change(ServingWaiter::Happening::kWaiterWontServe);  // none came: input is ours again
  }
}

// --- the events of what ended ----------------------------------------------------

void Port::ArmLocked(Kind kind, std::shared_ptr<Event> event) {
  if (event) {
    event->Reset();
  }
  EventLocked(kind) = std::move(event);
}

std::shared_ptr<Event>& Port::EventLocked(Kind kind) {
  return events_[static_cast<std::size_t>(kind)];
}

void Port::ApplyLocked(const Ended& ended) {
  if (!ended.Any()) {
    return;
  }
  if (ended.write != nullptr) {
    drainCheck_ = Clock::time_point::max();
  }
  if (ended.wait != nullptr) {
    if (const auto& event = EventLocked(Kind::kWait)) {
      event->Attach({});
    }
    waiter_.Change(ServingWaiter::Happening::kWaitEnded);
  }
  // The core has written each OVERLAPPED already.
  for (const auto& [done, kind] : {std::pair{ended.read, Kind::kRead},
                                   {ended.write, Kind::kWrite},
                                   {ended.wait, Kind::kWait}}) {
    if (done != nullptr) {
      if (const std::shared_ptr<Event> event = std::move(EventLocked(kind))) {
        event->Set();
      }
    }
  }
  completed_.notify_all();
  if (ended.wait != nullptr) {
    waiter_.Nudge();
  }
}

void Port::GoDeadLocked() { ApplyLocked(core_.HangUp()); }

// --- the API ----------------------------------------------------------------

DWORD Port::UsableLocked() const {
  if (closing_) {
    return ERROR_INVALID_HANDLE;
  }
  if (core_.Gone()) {
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  return ERROR_SUCCESS;
}

DWORD Port::RefusedLocked(Kind kind) const {
  return closing_ ? ERROR_INVALID_HANDLE : core_.Refused(kind);
}

DWORD Port::Setup(DWORD inQueue, DWORD outQueue) {
  if (inQueue == 0 || inQueue > kMaxQueue || outQueue == 0 || outQueue > kMaxQueue) {
    return ERROR_INVALID_PARAMETER;
  }
  // Writes are not buffered here: the output size is only checked.
  return WhenUsable([&] {
    core_.SetInQueue(inQueue);
    WakeIfNeededLocked();
  });
}

DWORD Port::GetState(DCB& dcb) {
  return WhenUsable([&] { dcb = core_.Dcb(); });
}

bool Port::AppliedLocked(const TermiosRequest& request) {
  // tcsetattr succeeds when any part was taken; a pty, for one, quietly keeps
  // 8 data bits and no parity whatever it is asked.
  termios now{};
  if (tcgetattr(fd_, &now) != 0) {
    return false;
  }
  constexpr tcflag_t kCflags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  constexpr tcflag_t kIflags = INPCK | IXON | IXOFF | PARMRK;
  if ((now.c_cflag & kCflags) != (request.tio.c_cflag & kCflags) ||
      (now.c_iflag & kIflags) != (request.tio.c_iflag & kIflags) ||
      now.c_cc[VSTART] != request.tio.c_cc[VSTART] || now.c_cc[VSTOP] != request.tio.c_cc[VSTOP]) {
    return false;
  }
  const unsigned rate = ReadRate(fd_);
  return rate != 0 ? rate == request.rate : cfgetospeed(&now) == cfgetospeed(&request.tio);
}

void Port::SetLineLocked(int line, int level) {
  if (level < 0) {
    return;
  }
  // Best effort: a pseudo-terminal has no modem lines at all.
  (void)ioctl(fd_, level ? TIOCMBIS : TIOCMBIC, &line);
}

DWORD Port::SetState(const DCB& dcb) {
  return WhenUsable([&]() -> DWORD {
    termios current{};
    if (tcgetattr(fd_, &current) != 0) {
      return IoError(errno);
    }
    TermiosRequest request;
    if (const DWORD refused = DcbToTermios(dcb, current, request)) {
      return refused;
    }
    // All or nothing: what was there goes back if the tty takes only part.
    KernelTermios saved{};
    const bool haveSaved = GetKernelTermios(fd_, saved);
    bool applied = false;
    if (request.standardRate) {
      applied = tcsetattr(fd_, TCSANOW, &request.tio) == 0;
    } else {
      applied = SetFlagsWithRate(fd_, request.tio.c_iflag, request.tio.c_oflag, request.tio.c_cflag,
                                 request.tio.c_lflag, request.tio.c_cc, NCCS, request.rate);
    }
    const int error = applied ? 0 : errno;
    if (!applied || !AppliedLocked(request)) {
      if (haveSaved) {
        (void)SetKernelTermios(fd_, saved);
      }
      return error != 0 ? IoError(error) : ERROR_NOT_SUPPORTED;
    }
    SetLineLocked(TIOCM_DTR, request.dtr);
    SetLineLocked(TIOCM_RTS, request.rts);
    core_.SetDcb(dcb);
    decoder_.SetOptions(
        {dcb.fNull != 0, dcb.fErrorChar != 0, static_cast<std::uint8_t>(dcb.ErrorChar)});
    return ERROR_SUCCESS;
  });
}

DWORD Port::GetTimeouts(COMMTIMEOUTS& timeouts) {
  return WhenUsable([&] { timeouts = core_.Timeouts(); });
}

DWORD Port::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  return WhenUsable([&] { core_.SetTimeouts(timeouts); });
}

DWORD Port::Purge(DWORD flags) {
  if (flags & ~kPurgeFlags) {
    return ERROR_INVALID_PARAMETER;
  }
  return WhenUsable([&]() -> DWORD {
    ApplyLocked(core_.Purge(flags));
    DWORD result = ERROR_SUCCESS;
    // What a pseudo-terminal took is already in the other side's input: a
    // flush there would take back bytes that are, in effect, on the wire.
    if ((flags & PURGE_TXCLEAR) && !pseudoTerminal_ && tcflush(fd_, TCOFLUSH) != 0) {
      result = IoError(errno);
    }
    if (flags & PURGE_RXCLEAR) {
      decoder_.Reset();
      if (tcflush(fd_, TCIFLUSH) != 0) {
        result = IoError(errno);
      }
    }
    WakeIfNeededLocked();
    return result;
  });
}

DWORD Port::SetMask(DWORD mask) {
  if (mask & ~kKnownEvents) {
    return ERROR_INVALID_PARAMETER;
  }
  return WhenUsable([&] {
    (void)PullLocked(Pull::kIfWaiting);  // what arrived before the new mask is not its history
    ApplyLocked(core_.SetMask(mask));
  });
}

DWORD Port::WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped, std::shared_ptr<Event> event) {
  std::lock_guard lock(mutex_);
  if (const DWORD error = RefusedLocked(Kind::kWait)) {
    return error;
  }
  (void)PullLocked(Pull::kIfWaiting);  // bytes still in the kernel arrived before this wait
  if (const DWORD error = UsableLocked()) {
    return error;
  }
  ArmLocked(Kind::kWait, std::move(event));
  const Ended ended = core_.StartWait(eventMask, overlapped);
  if (ended.Any()) {
    ApplyLocked(ended);
    return ERROR_SUCCESS;
  }
  if (const std::shared_ptr<Event>& armed = EventLocked(Kind::kWait)) {
    armed->Attach(weak_from_this());
    // Its waiter will most likely serve it, as the last ones did.
    waiter_.Change(ServingWaiter::Happening::kWaitStarted);
  }
  WakeIfNeededLocked();
  return ERROR_IO_PENDING;
}

DWORD Port::Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped,
                 std::shared_ptr<Event> event) {
  std::lock_guard lock(mutex_);
  if (const DWORD error = RefusedLocked(Kind::kRead)) {
    return error;
  }
  OverlappedCore::ReadStart start = core_.BeginRead(buffer, toRead);
  // What the kernel already holds counts as queued too: taking it here saves
  // pending and a round trip through the I/O thread while data streams in.
  while (start.WantsMore() && PullLocked(Pull::kWanted)) {
    core_.TakeQueued(start);
  }
  // Refill a queue this read emptied ourselves: otherwise the I/O thread
  // would be woken for it on every read of a stream.
  if (start.Full() && core_.Queued() == 0) {
    (void)PullLocked(Pull::kWanted);
  }
  // The bytes just taken may have brought a line error, or a hang-up.
  if (const DWORD error = RefusedLocked(Kind::kRead)) {
    return error;
  }
  ArmLocked(Kind::kRead, std::move(event));
  const Ended ended = core_.StartRead(start, overlapped, Clock::now());
  const DWORD status = OverlappedCore::Outcome(*overlapped, read);
  ApplyLocked(ended);
  // Ended at once, the read may have made room the queue lacked until now.
  WakeIfNeededLocked();
  return status;
}

DWORD Port::Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped,
                  std::shared_ptr<Event> event) {
  std::lock_guard lock(mutex_);
  if (const DWORD error = RefusedLocked(Kind::kWrite)) {
    return error;
  }
  ArmLocked(Kind::kWrite, std::move(event));
  core_.StartWrite(buffer, toWrite, overlapped, Clock::now());
  // Hand the kernel what it takes now; the I/O thread does the rest.
  ProgressWriteLocked(Clock::now());
  const DWORD status = OverlappedCore::Outcome(*overlapped, written);
  WakeIfNeededLocked();
  return status;
}

DWORD Port::OverlappedResult(OVERLAPPED* overlapped, DWORD* transferred, bool wait) {
  std::unique_lock lock(mutex_);
  const auto running = [this, overlapped] { return core_.Running(overlapped).has_value(); };
  if (overlapped->Internal == STATUS_PENDING) {
    if (!running()) {
      return ERROR_INVALID_PARAMETER;  // never started here
    }
    const bool lineWait = core_.Running(overlapped) == Kind::kWait;
    if (!wait) {
      // A caller that polls a wait sees what came, whoever reads the tty.
      if (lineWait) {
        (void)PullLocked(Pull::kIfWaiting);
      }
      if (running()) {
        return ERROR_IO_INCOMPLETE;
      }
    } else {
      if (lineWait && waiter_.GraceRunning()) {
        // This waiter does not serve: the I/O thread does.
        waiter_.Change(ServingWaiter::Happening::kWaiterWontServe);
        WakeIfNeededLocked();
      }
      completed_.wait(lock, [&running] { return !running(); });
    }
  }
  *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  return static_cast<DWORD>(overlapped->Internal);
}

DWORD Port::ClearError(DWORD* errors, COMSTAT* stat) {
  std::lock_guard lock(mutex_);
  if (const DWORD error = UsableLocked()) {
    return error;
  }
  (void)PullLocked(Pull::kIfWaiting);
  if (const DWORD error = UsableLocked()) {
    return error;
  }
  // Overruns show only in the counters; look now rather than at the next read.
  LineCounters now;
  if (countersSupported_ && ReadCounters(fd_, now)) {
    if (now.overrun != counters_.overrun || now.bufOverrun != counters_.bufOverrun) {
      core_.KeepErrors(CE_OVERRUN);
      counters_.overrun = now.overrun;
      counters_.bufOverrun = now.bufOverrun;
    }
  }
  const DWORD latched = core_.ClearErrors();
  if (errors != nullptr) {
    *errors = latched;
  }
  if (stat != nullptr) {
    *stat = core_.Stat();
    // The kernel's queue is the output's too.
    const int kernelQueue = outputProbe_.load()(fd_);
    if (kernelQueue > 0) {
      stat->cbOutQue += static_cast<DWORD>(kernelQueue);
    }
  }
  return ERROR_SUCCESS;
}

DWORD Port::Escape(DWORD function) {
  return WhenUsable([&]() -> DWORD {
    int result = -1;
    switch (function) {
      case SETRTS:
      case CLRRTS:
      case SETDTR:
      case CLRDTR: {
        int line = function == SETRTS || function == CLRRTS ? TIOCM_RTS : TIOCM_DTR;
        const bool on = function == SETRTS || function == SETDTR;
        result = ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line);
        break;
      }
      case SETBREAK:
      case CLRBREAK:
        result = ioctl(fd_, function == SETBREAK ? TIOCSBRK : TIOCCBRK);
        break;
      case SETXOFF:
      case SETXON:
        result = tcflow(fd_, function == SETXOFF ? TCOOFF : TCOON);
        break;
      default:
        return ERROR_INVALID_PARAMETER;
    }
    return result == 0 ? ERROR_SUCCESS : IoError(errno);
  });
}

DWORD Port::ModemStatus(DWORD* modemStat) {
  return WhenUsable([&]() -> DWORD {
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) != 0) {
      return IoError(errno);
    }
    DWORD status = 0;
    status |= (lines & TIOCM_CTS) ? MS_CTS_ON : 0;
    status |= (lines & TIOCM_DSR) ? MS_DSR_ON : 0;
    status |= (lines & TIOCM_RNG) ? MS_RING_ON : 0;
    status |= (lines & TIOCM_CAR) ? MS_RLSD_ON : 0;
    *modemStat = status;
    return ERROR_SUCCESS;
  });
}

DWORD Port::Break(bool on) { return Escape(on ? SETBREAK : CLRBREAK); }

// --- a waiter serving the port ------------------------------------------------

std::optional<bool> Port::Serve(Event& event, DWORD milliseconds) {
  std::unique_lock lock(mutex_);
  if (core_.Gone() || waiter_.Serving() || !WaitPendingLocked(event)) {
    return std::nullopt;
  }
  const Clock::time_point until = WaitDeadline(Clock::now(), milliseconds);
  waiter_.Change(ServingWaiter::Happening::kWaiterCame);
  HandInputOverLocked();
  const bool set = waiter_.Serve(lock, *this, event, until);
  waiter_.Change(ServingWaiter::Happening::kWaiterLeft);
  WakeIfNeededLocked();  // a wait still pending is the I/O thread's again
  lock.unlock();
  if (set) {
    return true;
  }
  return event.Wait(MillisecondsLeft(until, Clock::now()));
}

void Port::Nudge() {
  std::lock_guard lock(mutex_);
  waiter_.Nudge();
}

}  // namespace platform::linux_os
